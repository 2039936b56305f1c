# One static library per folder of tools/, declared from the bottom up. A
# library may link only libraries declared before it, and the files of its
# folder may include only headers of its own folder, of the folders it
# reaches through its links, the public headers, and the headers it names
# under HEADERS. Configuring stops on anything else, so a dependency that
# points the wrong way is refused before anything is compiled.
#
#   kxmpmeta_tool_library(<name> FOLDER <dir under tools/> SOURCES <files>
#                         [LINKS <tool libraries>] [HEADERS <headers of other folders>])

set_property(GLOBAL PROPERTY KXMPMETA_TOOL_LIBRARIES "")

function(kxmpmeta_tool_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "FOLDER" "SOURCES;LINKS;HEADERS")
  get_property(declared GLOBAL PROPERTY KXMPMETA_TOOL_LIBRARIES)
  set(reach ${arg_FOLDER})
  foreach(link IN LISTS arg_LINKS)
    if(NOT link IN_LIST declared)
      message(FATAL_ERROR "tools/${arg_FOLDER} (${name}) may not link ${link}: a library links only those "
                          "declared before it in tools/CMakeLists.txt")
    endif()
    get_property(linked_reach GLOBAL PROPERTY KXMPMETA_TOOL_REACH_${link})
    list(APPEND reach ${linked_reach})
  endforeach()
  list(REMOVE_DUPLICATES reach)

  file(GLOB files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${arg_FOLDER}/*.cpp
       ${CMAKE_CURRENT_SOURCE_DIR}/${arg_FOLDER}/*.hpp)
  foreach(file IN LISTS files)
    file(STRINGS ${file} includes REGEX "^#include \"[^\"]+\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" header "${line}")
      get_filename_component(folder "${header}" DIRECTORY)
      if(folder STREQUAL "kxmpmeta" OR folder IN_LIST reach OR header IN_LIST arg_HEADERS)
        continue()
      endif()
      file(RELATIVE_PATH shown ${PROJECT_SOURCE_DIR} ${file})
      message(FATAL_ERROR "${shown} includes \"${header}\", which ${name} does not reach: tools/${arg_FOLDER} "
                          "links only ${arg_LINKS}")
    endforeach()
  endforeach()

  add_library(${name} STATIC ${arg_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${arg_LINKS})
  set_property(GLOBAL APPEND PROPERTY KXMPMETA_TOOL_LIBRARIES ${name})
  set_property(GLOBAL PROPERTY KXMPMETA_TOOL_REACH_${name} ${reach})
endfunction()
