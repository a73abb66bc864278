# Install rules of the card library: libqorlib.a, the relocatable qorlib.o,
# the public header, a CMake package (find_package(qorlib) gives the imported
# target qorlib::qorlib) and a pkg-config file (qorlib.pc).
include(CMakePackageConfigHelpers)

set(QUB_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/qorlib)

install(TARGETS qorlib EXPORT qorlibTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# A clang tree with the sanitizers makes no qorlib.o (lib/CMakeLists.txt).
if(NOT QUB_EVERY_NAME)
  install(FILES ${PROJECT_BINARY_DIR}/lib/qorlib.o DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/include/qub.h ${PROJECT_SOURCE_DIR}/include/qub_datafile.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT qorlibTargets NAMESPACE qorlib:: FILE qorlibTargets.cmake DESTINATION ${QUB_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/qorlibConfig.cmake.in
  ${PROJECT_BINARY_DIR}/qorlibConfig.cmake INSTALL_DESTINATION ${QUB_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/qorlibConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/qorlibConfig.cmake ${PROJECT_BINARY_DIR}/qorlibConfigVersion.cmake
  DESTINATION ${QUB_CMAKE_DIR})

# pkg-config: the library is static only, so the libraries it needs are
# named for every link (a C program links the C++ run-time through it).
# The prefix is found from the file's own place, so an installed tree moves.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(QUB_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  set(QUB_PC_PREFIX "\${pcfiledir}")
  string(REPLACE "/" ";" qub_parts "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
  foreach(part IN LISTS qub_parts)
    if(part)
      string(APPEND QUB_PC_PREFIX "/..")
    endif()
  endforeach()
endif()
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
    set(QUB_PC_${kind} "${CMAKE_INSTALL_${kind}}")
  else()
    set(QUB_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/qorlib.pc.in ${PROJECT_BINARY_DIR}/qorlib.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/qorlib.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
