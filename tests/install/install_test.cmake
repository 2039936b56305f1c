# Installs the build into a fresh prefix, moves the prefix elsewhere, then
# builds and runs a small host against the moved copy: through the CMake
# package (run in its build tree and installed), and through pkg-config
# (with a run path from the .pc's libdir, and without one, where only
# LD_LIBRARY_PATH finds the library). Also checks what the install holds:
# the library's name chain and SONAME, no run path and no build-tree path in
# the installed binaries, the version everywhere it shows, and the installed
# program finding its library from the moved prefix.
#
# Run as `cmake -P install_test.cmake` with these set (-D):
#   BUILD_DIR SOURCE_DIR HOST_SOURCE_DIR WORK_DIR VERSION INCLUDEDIR LIBDIR BINDIR MANDIR DATADIR
#   CXX_COMPILER GENERATOR MAKE_PROGRAM PKG_CONFIG OBJCOPY READELF SANITIZE
#   DL_LIBS EXPECT_PROGRAM
cmake_minimum_required(VERSION 3.25)

string(REGEX MATCH "^[0-9]+" VERSION_MAJOR "${VERSION}")

function(fail)
  string(JOIN "" text ${ARGN})
  message(FATAL_ERROR "install test: ${text}")
endfunction()

# Runs a command; fails the test with its output unless it exits 0.
function(run out_var)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(JOIN " " line ${ARGN})
    fail("`${line}` exited with ${rc}\n${out}\n${err}")
  endif()
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()

function(escape_regex out_var text)
  string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" escaped "${text}")
  set(${out_var} "${escaped}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

# Install, then move the tree: anything that still points at the staging
# prefix or at the build tree fails below.
set(stage "${WORK_DIR}/stage")
set(prefix "${WORK_DIR}/moved/usr")
run(_ ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${stage}")
file(MAKE_DIRECTORY "${WORK_DIR}/moved")
file(RENAME "${stage}" "${prefix}")
file(REAL_PATH "${prefix}" prefix)

# What a host compiles against.
foreach(header kxmpmeta.h host.hpp)
  if(NOT EXISTS "${prefix}/${INCLUDEDIR}/kxmpmeta/${header}")
    fail("${INCLUDEDIR}/kxmpmeta/${header} is not installed")
  endif()
endforeach()

# libkxmpmeta.so -> libkxmpmeta.so.MAJOR -> libkxmpmeta.so.VERSION, and the
# SONAME is the middle name.
set(lib "${prefix}/${LIBDIR}")
set(real_library "${lib}/libkxmpmeta.so.${VERSION}")
if(NOT EXISTS "${real_library}" OR IS_SYMLINK "${real_library}")
  fail("${LIBDIR}/libkxmpmeta.so.${VERSION} is not an installed file")
endif()
foreach(link_pair "libkxmpmeta.so.${VERSION_MAJOR}=libkxmpmeta.so.${VERSION}"
                  "libkxmpmeta.so=libkxmpmeta.so.${VERSION_MAJOR}")
  string(REPLACE "=" ";" link_pair "${link_pair}")
  list(GET link_pair 0 link)
  list(GET link_pair 1 target)
  if(NOT IS_SYMLINK "${lib}/${link}")
    fail("${LIBDIR}/${link} is not a symbolic link")
  endif()
  file(READ_SYMLINK "${lib}/${link}" points_to)
  if(NOT points_to STREQUAL target)
    fail("${LIBDIR}/${link} points to ${points_to}, not ${target}")
  endif()
endforeach()
run(dynamic ${READELF} -d "${real_library}")
if(NOT dynamic MATCHES "Library soname: \\[libkxmpmeta\\.so\\.${VERSION_MAJOR}\\]")
  fail("the library's SONAME is not libkxmpmeta.so.${VERSION_MAJOR}:\n${dynamic}")
endif()

# No run path that leads outside the installed tree, and no build-tree or
# source-tree path in what the binaries use at run time. Debug information
# names the sources and is left out of the search; so do the sanitizers'
# reports, so a sanitized build is searched for build-tree paths only.
set(binaries "${real_library}")
set(program "${prefix}/${BINDIR}/kxmpmeta")
if(EXPECT_PROGRAM)
  if(NOT EXISTS "${program}")
    fail("the kxmpmeta program is not installed in ${BINDIR}")
  endif()
  list(APPEND binaries "${program}")
  # The manual page and the completion where man and bash-completion look under the prefix.
  foreach(file "${MANDIR}/man1/kxmpmeta.1" "${DATADIR}/bash-completion/completions/kxmpmeta")
    if(NOT EXISTS "${prefix}/${file}")
      fail("${file} is not installed")
    endif()
  endforeach()
endif()
escape_regex(build_regex "${BUILD_DIR}")
escape_regex(source_regex "${SOURCE_DIR}")
set(leak_regex "${build_regex}|${source_regex}")
if(SANITIZE)
  set(leak_regex "${build_regex}")
endif()
foreach(binary IN LISTS binaries)
  run(dynamic ${READELF} -d "${binary}")
  string(REGEX MATCHALL "\\((RPATH|RUNPATH)\\)[^\n]*\\[[^]\n]*\\]" paths "${dynamic}")
  foreach(entry IN LISTS paths)
    string(REGEX REPLACE ".*\\[(.*)\\]" "\\1" entry "${entry}")
    string(REPLACE ":" ";" entry "${entry}")
    foreach(dir IN LISTS entry)
      if(NOT dir MATCHES "^\\$ORIGIN(/|$)")
        fail("${binary} carries the run path ${dir}")
      endif()
    endforeach()
  endforeach()
  get_filename_component(name "${binary}" NAME)
  set(stripped "${WORK_DIR}/${name}.nodebug")
  run(_ ${OBJCOPY} --strip-debug "${binary}" "${stripped}")
  file(STRINGS "${stripped}" leaks REGEX "${leak_regex}")
  if(leaks)
    string(JOIN "\n" leaks ${leaks})
    fail("${binary} holds build-tree or source-tree paths:\n${leaks}")
  endif()
endforeach()

# The package files are text; none may name the build tree or the staging
# prefix.
file(GLOB_RECURSE config_file "${prefix}/kxmpmetaConfig.cmake")
file(GLOB_RECURSE pc_file "${prefix}/kxmpmeta.pc")
list(LENGTH config_file config_count)
list(LENGTH pc_file pc_count)
if(NOT config_count EQUAL 1 OR NOT pc_count EQUAL 1)
  fail("expected one kxmpmetaConfig.cmake and one kxmpmeta.pc, found: ${config_file} ${pc_file}")
endif()
get_filename_component(cmake_package_dir "${config_file}" DIRECTORY)
get_filename_component(pc_dir "${pc_file}" DIRECTORY)
escape_regex(stage_regex "${stage}")
file(GLOB package_files "${cmake_package_dir}/*.cmake" "${pc_file}")
foreach(file IN LISTS package_files)
  file(STRINGS "${file}" leaks REGEX "${build_regex}|${source_regex}|${stage_regex}")
  if(leaks)
    string(JOIN "\n" leaks ${leaks})
    fail("${file} names an absolute path of the build:\n${leaks}")
  endif()
endforeach()

# Flags for both hosts: the same compiler, strict warnings so the installed
# headers are held to what the project's own code is, and the sanitizers the
# library was built with (an instrumented library needs an instrumented host).
set(host_flags -Wall -Wextra -Wpedantic -Werror)
if(SANITIZE)
  list(APPEND host_flags -fsanitize=${SANITIZE} -fno-omit-frame-pointer)
endif()
string(JOIN " " host_flags_text ${host_flags})
set(clean_env ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH)

# Checks one host's output: the library came from the moved prefix and the
# header's version is the build's.
function(check_host_output how output)
  if(NOT output MATCHES "library ([^\n]+)\n")
    fail("the ${how} host did not say where its library came from:\n${output}")
  endif()
  file(REAL_PATH "${CMAKE_MATCH_1}" loaded)
  if(NOT loaded STREQUAL real_library)
    fail("the ${how} host loaded ${loaded}, not the installed ${real_library}")
  endif()
  if(NOT output MATCHES "version ${VERSION}\n")
    fail("the ${how} host's header does not carry version ${VERSION}:\n${output}")
  endif()
  foreach(packet file video audio)
    if(NOT output MATCHES "${packet} packet: [1-9][0-9]* UTF-16 units")
      fail("the ${how} host got no ${packet} packet:\n${output}")
    endif()
  endforeach()
  message(STATUS "${how} host:\n${output}")
endfunction()

# 1. Through the CMake package, with the moved prefix as the only hint.
set(cmake_host "${WORK_DIR}/cmake-host")
set(generator_args -G "${GENERATOR}")
if(MAKE_PROGRAM)
  list(APPEND generator_args -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
endif()
run(configured ${CMAKE_COMMAND} -S "${HOST_SOURCE_DIR}" -B "${cmake_host}" ${generator_args}
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER} "-DCMAKE_CXX_FLAGS=${host_flags_text}" -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF)
if(NOT configured MATCHES "Using kxmpmeta ${VERSION} from ")
  fail("the CMake package does not give version ${VERSION}:\n${configured}")
endif()
file(STRINGS "${cmake_host}/CMakeCache.txt" package_dir REGEX "^kxmpmeta_DIR:")
string(REGEX REPLACE "^[^=]*=" "" package_dir "${package_dir}")
file(REAL_PATH "${package_dir}" package_dir)
if(NOT package_dir STREQUAL cmake_package_dir)
  fail("find_package took the package from ${package_dir}, not from ${cmake_package_dir}")
endif()
run(_ ${CMAKE_COMMAND} --build "${cmake_host}")
run(output ${clean_env} "${cmake_host}/installed_host")
check_host_output("find_package" "${output}")
# Installed, the host keeps a run path only because it asks for one
# (INSTALL_RPATH_USE_LINK_PATH), as the README tells integrators.
run(_ ${CMAKE_COMMAND} --install "${cmake_host}" --prefix "${WORK_DIR}/encoder")
run(output ${clean_env} "${WORK_DIR}/encoder/bin/installed_host")
check_host_output("installed find_package" "${output}")

# 2. Through pkg-config, seeing only the moved prefix's folder, and built
# without CMake as a Makefile user would.
set(pc_env ${CMAKE_COMMAND} -E env "PKG_CONFIG_LIBDIR=${pc_dir}"
           "PKG_CONFIG_PATH=${pc_dir}" --unset=PKG_CONFIG_SYSROOT_DIR)
run(pc_version ${pc_env} ${PKG_CONFIG} --modversion kxmpmeta)
string(STRIP "${pc_version}" pc_version)
if(NOT pc_version STREQUAL VERSION)
  fail("kxmpmeta.pc says version ${pc_version}, not ${VERSION}")
endif()
run(pc_flags ${pc_env} ${PKG_CONFIG} --cflags --libs kxmpmeta)
run(pc_libdir ${pc_env} ${PKG_CONFIG} --variable=libdir kxmpmeta)
string(STRIP "${pc_libdir}" pc_libdir)
file(REAL_PATH "${pc_libdir}" pc_libdir_real)
if(NOT pc_libdir_real STREQUAL lib)
  fail("kxmpmeta.pc gives libdir ${pc_libdir}, not ${lib}")
endif()
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
set(pc_host "${WORK_DIR}/pkg-config-host")
run(_ ${CXX_COMPILER} -std=c++17 ${host_flags} "${HOST_SOURCE_DIR}/installed_host.cpp" -o "${pc_host}" ${pc_flags}
    "-Wl,-rpath,${pc_libdir}" ${DL_LIBS})
run(output ${clean_env} "${pc_host}")
check_host_output("pkg-config" "${output}")
# Linked as `c++ host.cpp $(pkg-config --cflags --libs kxmpmeta)` alone, the
# host cannot start: nothing tells the loader where the prefix's library is.
# LD_LIBRARY_PATH does.
set(pc_plain_host "${WORK_DIR}/pkg-config-host-without-run-path")
run(_ ${CXX_COMPILER} -std=c++17 ${host_flags} "${HOST_SOURCE_DIR}/installed_host.cpp" -o "${pc_plain_host}"
    ${pc_flags} ${DL_LIBS})
execute_process(COMMAND ${clean_env} "${pc_plain_host}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0)
  # Only a libkxmpmeta the system itself knows (an ldconfig'd install) can be
  # found this way; it must not be taken for the moved prefix's.
  if(out MATCHES "library ([^\n]+)\n")
    file(REAL_PATH "${CMAKE_MATCH_1}" loaded)
    if(loaded STREQUAL real_library)
      fail("a host linked without a run path found ${real_library} with LD_LIBRARY_PATH unset")
    endif()
  endif()
  message(STATUS "a host without a run path started on the system's own ${CMAKE_MATCH_1}")
elseif(NOT err MATCHES "libkxmpmeta\\.so\\.${VERSION_MAJOR}: cannot open shared object file")
  fail("a host without a run path failed otherwise than for want of its library (${rc}):\n${out}\n${err}")
endif()
run(output ${CMAKE_COMMAND} -E env "LD_LIBRARY_PATH=${pc_libdir}" "${pc_plain_host}")
check_host_output("pkg-config with LD_LIBRARY_PATH" "${output}")

# 3. The installed program: its version, and an encode that needs it to find
# the library from its own folder in the moved prefix.
if(EXPECT_PROGRAM)
  run(program_version ${clean_env} "${program}" --version)
  if(NOT program_version STREQUAL "kxmpmeta ${VERSION}\n")
    fail("`kxmpmeta --version` says \"${program_version}\", not \"kxmpmeta ${VERSION}\"")
  endif()
  file(WRITE "${WORK_DIR}/job.json" "{\"title\": \"Installed program title\"}\n")
  run(encoded ${clean_env} "${program}" "${WORK_DIR}/job.json")
  string(REGEX MATCHALL "ZelVersion>2\\.0<" stamps "${encoded}")
  list(LENGTH stamps stamp_count)
  if(NOT stamp_count EQUAL 3 OR NOT encoded MATCHES "Installed program title")
    fail("the installed program did not print three stamped packets with the title:\n${encoded}")
  endif()
endif()
