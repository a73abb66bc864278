# Installs the build tree into a fresh prefix, which the install tests that
# build programs against the installed package share.
#   cmake -DBUILD=<build tree> -DPREFIX=<prefix> -P install_tree.cmake
include(${CMAKE_CURRENT_LIST_DIR}/step.cmake)
needs(BUILD PREFIX)
file(REMOVE_RECURSE ${PREFIX})
step("install to ${PREFIX}" "" ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX})
