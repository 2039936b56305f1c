# Install rules: the public headers, the shared library, the command-line
# host, a CMake package (kxmpmeta::kxmpmeta) and a pkg-config file.
#
# Every installed path is relative to the prefix, so an installed tree can be
# moved or copied elsewhere and still works: the CMake package and the
# pkg-config file find the prefix from their own location, the library
# carries no run path and the program looks for the library next to itself.
#
# Components: "runtime" (the versioned library and the program) and
# "development" (headers, the unversioned link name, the package files).
include(CMakePackageConfigHelpers)

set(KXMPMETA_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/kxmpmeta
    CACHE STRING "Where the CMake package files go, relative to the prefix")
set(KXMPMETA_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig
    CACHE STRING "Where kxmpmeta.pc goes, relative to the prefix")

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/kxmpmeta
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT development
        FILES_MATCHING PATTERN "*.h" PATTERN "*.hpp" PATTERN "*.def")

# Hosts that load the library themselves with dlopen need only the headers;
# the package offers them as kxmpmeta::headers.
set_target_properties(kxmpmeta_headers PROPERTIES EXPORT_NAME headers)

install(TARGETS kxmpmeta kxmpmeta_headers
        EXPORT kxmpmetaTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          COMPONENT runtime
          NAMELINK_COMPONENT development
)

if(TARGET kxmpmeta_cli)
  # The program loads the library at run time from <bindir>/../<libdir>; it
  # links against nothing of ours, so it needs no run path either.
  set_target_properties(kxmpmeta_cli PROPERTIES INSTALL_RPATH "")
  install(TARGETS kxmpmeta_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  # Where Debian's man and bash-completion look for them under the prefix.
  install(FILES ${KXMPMETA_MANUAL_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
  install(FILES ${KXMPMETA_BASH_COMPLETION} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          COMPONENT runtime)
endif()

install(EXPORT kxmpmetaTargets
        NAMESPACE kxmpmeta::
        DESTINATION ${KXMPMETA_INSTALL_CMAKEDIR}
        COMPONENT development)

configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/kxmpmetaConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/kxmpmetaConfig.cmake
  INSTALL_DESTINATION ${KXMPMETA_INSTALL_CMAKEDIR})
# The library's interface follows its major version, as its file name does.
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/package/kxmpmetaConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/kxmpmetaConfig.cmake
              ${PROJECT_BINARY_DIR}/package/kxmpmetaConfigVersion.cmake
        DESTINATION ${KXMPMETA_INSTALL_CMAKEDIR}
        COMPONENT development)

# pkg-config resolves ${pcfiledir} to the folder the .pc file is read from;
# the prefix is that folder's way back up.
if(IS_ABSOLUTE "${KXMPMETA_INSTALL_PKGCONFIGDIR}")
  message(FATAL_ERROR "KXMPMETA_INSTALL_PKGCONFIGDIR must be relative to the prefix for a movable install")
endif()
file(RELATIVE_PATH _kxmp_prefix_from_pcdir /prefix/${KXMPMETA_INSTALL_PKGCONFIGDIR} /prefix)
string(REGEX REPLACE "/$" "" _kxmp_prefix_from_pcdir "${_kxmp_prefix_from_pcdir}")
set(KXMPMETA_PC_PREFIX "\${pcfiledir}/${_kxmp_prefix_from_pcdir}")
foreach(dir INCLUDEDIR LIBDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(KXMPMETA_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(KXMPMETA_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/kxmpmeta.pc.in ${PROJECT_BINARY_DIR}/package/kxmpmeta.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/kxmpmeta.pc
        DESTINATION ${KXMPMETA_INSTALL_PKGCONFIGDIR}
        COMPONENT development)
