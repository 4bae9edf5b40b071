# The layering check itself: an upward, a sideways and a Qt include fail; includes of the layer's own
# folder, of the layers below it and of system headers pass.
#   cmake -DSCRIPT=cmake/CheckLayerIncludes.cmake -DWORK=<scratch folder> -P LayeringCheckTest.cmake
cmake_minimum_required(VERSION 3.22)
set(known platform,color,compression,graphics,gif,formats,capi,plugins,app,tools)
set(failures "")

function(expect outcome layer allowed qt line)
  set(dir ${WORK}/${layer})
  file(REMOVE_RECURSE ${dir})
  file(WRITE ${dir}/Sample.cpp "// sample\n${line}\nint Sample() { return 0; }\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DLAYER=${layer} -DDIR=${dir} -DALLOWED=${allowed} -DKNOWN=${known}
                          -DQT=${qt} -DSTAMP=${WORK}/stamp -P ${SCRIPT}
                  RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
  if(result EQUAL 0)
    set(got pass)
  else()
    set(got fail)
  endif()
  if(NOT got STREQUAL outcome)
    set(failures "${failures}  ${layer}: '${line}' should ${outcome}, did ${got}\n" PARENT_SCOPE)
  endif()
endfunction()

expect(fail platform platform OFF "#include \"graphics/DorazadEr.h\"")
expect(fail graphics graphics,compression,color,platform OFF "#include \"gif/GIFImage.h\"")
expect(fail compression compression,color,platform OFF "  #  include \"formats/Registration.h\"")
expect(fail gif gif,platform OFF "#include <QString>")
expect(fail color color,platform OFF "#include <QtCore/QString>")
expect(fail capi capi,formats,graphics,gif,compression,color,platform OFF "#include \"app/Main.h\"")
expect(fail plugins plugins ON "#include \"formats/Registration.h\"")
expect(fail plugins plugins ON "#include \"capi/Detect.h\"")
expect(pass plugins plugins ON "#include \"pictoria/pictoria.h\"")
expect(pass platform platform OFF "#include \"platform/Streams.h\"")
expect(pass graphics graphics,compression,color,platform OFF "#include \"color/ImageProperties.h\"")
expect(pass platform platform OFF "// #include \"graphics/DorazadEr.h\"")
expect(pass platform platform OFF "#include <vector>")
expect(pass app app,formats,graphics,gif,compression,color,platform ON "#include <QWidget>")
expect(pass gif gif,platform OFF "#include \"GIFLocal.h\"")

file(REMOVE_RECURSE ${WORK})
if(failures)
  message(FATAL_ERROR "Layering check:\n${failures}")
endif()
