# cmake -P script: install the build into a new prefix, build and test the
# Counter example against it through find_package, then build ListClasses
# with the flags pluginhost.pc gives and run it on the bundle, and build the
# Shelf bundle (a string argument, a folder item made) with them and run it
# through the installed plugintool. Fails at the first step that fails,
# with its output.
cmake_minimum_required(VERSION 3.25)

function(step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(STEP_OUTPUT "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
set(example ${WORK_DIR}/counter)

step("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# The install is the only place the example may find the host.
step("configure the example"
  ${CMAKE_COMMAND} -S ${EXAMPLE_DIR} -B ${example}
  -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
  -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_C_COMPILER=${CC} -DCMAKE_BUILD_TYPE=${BUILD_TYPE} "-DCMAKE_C_FLAGS=${C_FLAGS}"
  "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${EXE_LINKER_FLAGS}"
  "-DCMAKE_MODULE_LINKER_FLAGS=${MODULE_LINKER_FLAGS}" "-DCMAKE_LIBRARY_ARCHITECTURE=${LIBRARY_ARCHITECTURE}"
  -DGTEST_SOURCE_DIR=${GTEST_SOURCE_DIR} -DCMAKE_COMPILE_WARNING_AS_ERROR=ON)
step("build the example" ${CMAKE_COMMAND} --build ${example} -j 2)
step("test the example" ${CMAKE_CTEST_COMMAND} --test-dir ${example} --output-on-failure)
if(NOT STEP_OUTPUT MATCHES "100% tests passed")
  message(FATAL_ERROR "the example's tests did not all pass:\n${STEP_OUTPUT}")
endif()
string(REGEX MATCH "[0-9]+ tests passed" summary "${STEP_OUTPUT}")
message(STATUS "example, out of tree: ${summary}")
# plugintool came from the install, not from the build.
file(READ ${example}/CTestTestfile.cmake tests)
if(NOT tests MATCHES "${prefix}/bin/plugintool")
  message(FATAL_ERROR "the example's checks do not run the installed plugintool")
endif()

# pluginhost.pc, found by path alone.
file(GLOB pc ${prefix}/lib*/pkgconfig/pluginhost.pc ${prefix}/lib/*/pkgconfig/pluginhost.pc)
if(NOT pc)
  message(FATAL_ERROR "no pluginhost.pc under ${prefix}")
endif()
get_filename_component(pcdir ${pc} DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pcdir})
step("pkg-config" pkg-config --cflags --libs pluginhost)
string(STRIP "${STEP_OUTPUT}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
separate_arguments(cxxflags UNIX_COMMAND "${CXX_FLAGS} ${EXE_LINKER_FLAGS}")
get_filename_component(libdir ${pcdir} DIRECTORY)
step("build from pluginhost.pc" ${CXX} -std=c++20 ${cxxflags} ${PKGCONFIG_PROGRAM} ${flags}
     -Wl,-rpath,${libdir} -o ${WORK_DIR}/list_classes)
step("run the program from pluginhost.pc" ${WORK_DIR}/list_classes ${example}/Counter.so)
if(NOT STEP_OUTPUT STREQUAL "Counter\n")
  message(FATAL_ERROR "list_classes printed:\n${STEP_OUTPUT}")
endif()

# A bundle from pluginhost.pc's compile flags alone: what the folder-item
# entry points take comes with the install.
step("pkg-config for a bundle" pkg-config --cflags pluginhost)
string(STRIP "${STEP_OUTPUT}" bundleflags)
separate_arguments(bundleflags UNIX_COMMAND "${bundleflags}")
separate_arguments(moduleflags UNIX_COMMAND "${CXX_FLAGS} ${MODULE_LINKER_FLAGS}")
step("build a bundle from pluginhost.pc" ${CXX} -std=c++20 ${moduleflags} -shared -fPIC -fvisibility=hidden
     -Wall -Wextra -Werror ${SHELF_BUNDLE} ${bundleflags} -Wl,-z,defs -o ${WORK_DIR}/Shelf.so)
file(MAKE_DIRECTORY ${WORK_DIR}/shelf)
file(REAL_PATH ${WORK_DIR}/shelf folder)
step("call the bundle from pluginhost.pc" ${prefix}/bin/plugintool call ${WORK_DIR}/Shelf.so Shelf
     "Constructor(label as string, folder as folderitem)" apples ${folder})
# The object's number is the host's; the rest is what the call was given.
string(REGEX REPLACE "^Shelf#[0-9]+\n" "" shown "${STEP_OUTPUT}")
if(NOT shown STREQUAL "  Label = \"apples\"\n  Item = folderitem ${folder}/made\n")
  message(FATAL_ERROR "the Shelf bundle gave:\n${STEP_OUTPUT}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
