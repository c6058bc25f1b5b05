# Installs the built project to a temporary prefix, builds the host project
# against it with find_package(DuraDudAvuv) and runs it.
# -DDD_BUILD_DIR -DDD_HOST_SOURCE -DDD_WORK_DIR -DDD_GENERATOR
set(prefix ${DD_WORK_DIR}/prefix)
file(REMOVE_RECURSE ${DD_WORK_DIR})

function(run)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGV}\nfailed (${rc}):\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${DD_BUILD_DIR} --prefix ${prefix})
foreach(f lib/cmake/DuraDudAvuv/DuraDudAvuvConfig.cmake include/duradud/DuraDudAvuvWidget.h
          include/duradud/component/DuraDudAvuv.h)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
# Qt's plugin folder below the prefix, with or without the multiarch part.
file(GLOB plugin ${prefix}/lib/qt6/plugins/designer/*duradud* ${prefix}/lib/*/qt6/plugins/designer/*duradud*)
if(NOT plugin)
  message(FATAL_ERROR "the Designer plugin was not installed")
endif()

run(${CMAKE_COMMAND} -S ${DD_HOST_SOURCE} -B ${DD_WORK_DIR}/build -G ${DD_GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Debug)
run(${CMAKE_COMMAND} --build ${DD_WORK_DIR}/build)
run(${DD_WORK_DIR}/build/host)
message(STATUS "${last_output}")
if(NOT last_output MATCHES "ID=7 ")
  message(FATAL_ERROR "the form's ID did not arrive: ${last_output}")
endif()
