# Run by CTest (cmake -P): install BUILD_DIR into a scratch prefix, build the outside client
# against it twice (CMake package, pkg-config), register the installed component and
# simulated host into a scratch registry, and run both clients.
cmake_minimum_required(VERSION 3.25)
set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " shown)
    message(FATAL_ERROR "failed (${rc}): ${shown}\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(f include/platform/com.h include/acquiremode/interfaces.h lib/libplatform.so lib/libVsAcquireMode.so
          lib/libVsRecorder.so bin/oletool lib/cmake/VsAcquireMode/VsAcquireModeConfig.cmake lib/pkgconfig/vsacquiremode.pc)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

# With the CMake package.
run(${CMAKE_COMMAND} -S ${CLIENT_DIR} -B ${WORK_DIR}/cmake-build -G Ninja -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-build)

# With pkg-config, from the installed .pc file only.
set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
run(pkg-config --cflags --libs vsacquiremode)
string(STRIP "${last_output}" pc_flags)
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
separate_arguments(extra_flags UNIX_COMMAND "${CXX_FLAGS} ${LINK_FLAGS}")
run(${CXX} -std=c++20 ${extra_flags} ${CLIENT_DIR}/client.cpp ${pc_flags} -o ${WORK_DIR}/pkg-config-client)

# Registered from the prefix into a registry of the test's own; the instrument lives in the process.
set(ENV{VS_REGISTRY} ${WORK_DIR}/registry.db)
set(ENV{VS_INSTRUMENT} "")
set(ENV{LD_LIBRARY_PATH} ${prefix}/lib)
run(${prefix}/bin/oletool regsvr ${prefix}/lib/libVsRecorder.so)
run(${prefix}/bin/oletool regsvr ${prefix}/lib/libVsAcquireMode.so)
foreach(client ${WORK_DIR}/cmake-build/outside_client ${WORK_DIR}/pkg-config-client)
  run(${client})
  if(NOT last_output MATCHES "^Camera.Gain = -?[0-9]+")
    message(FATAL_ERROR "${client} printed: ${last_output}")
  endif()
  message(STATUS "${client}: ${last_output}")
endforeach()
