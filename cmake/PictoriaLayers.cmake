# One static library per layer. A layer names the layers it builds on; it links them and may include
# their headers (and, through them, everything below), nothing else. The include lines are checked at
# build time, so an include that runs against the layering fails the build.
set(PICTORIA_LAYERS platform color compression graphics gif formats capi plugins app tools)
set(PICTORIA_LAYER_CHECK_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/CheckLayerIncludes.cmake)

# pictoria_layer_check(<target> <layer> <folder> [QT] [LAYERS <layer>...])
function(pictoria_layer_check target layer folder)
  cmake_parse_arguments(ARG "QT" "" "LAYERS" ${ARGN})
  set(reach ${layer})
  foreach(below ${ARG_LAYERS})
    get_property(below_reach GLOBAL PROPERTY PICTORIA_LAYER_REACH_${below} SET)
    if(NOT below_reach)
      message(FATAL_ERROR "Layer ${layer} builds on ${below}, which is not declared before it")
    endif()
    get_property(below_reach GLOBAL PROPERTY PICTORIA_LAYER_REACH_${below})
    list(APPEND reach ${below_reach})
  endforeach()
  list(REMOVE_DUPLICATES reach)
  set_property(GLOBAL PROPERTY PICTORIA_LAYER_REACH_${layer} ${reach})

  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${folder}/*.cpp ${folder}/*.h)
  string(REPLACE ";" "," allowed "${reach}")
  string(REPLACE ";" "," known "${PICTORIA_LAYERS}")
  if(ARG_QT)
    set(qt ON)
  else()
    set(qt OFF)
  endif()
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}.layering.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DLAYER=${layer} -DDIR=${folder} -DALLOWED=${allowed} -DKNOWN=${known}
            -DQT=${qt} -DSTAMP=${stamp} -P ${PICTORIA_LAYER_CHECK_SCRIPT}
    DEPENDS ${files} ${PICTORIA_LAYER_CHECK_SCRIPT}
    COMMENT "Checking the includes of ${layer} against the layering"
    VERBATIM)
  add_custom_target(${target}_layering DEPENDS ${stamp})
  add_dependencies(${target} ${target}_layering)
endfunction()

# pictoria_layer(<layer> [LAYERS <layer>...] [LIBRARIES <library>...])
# Builds src/<layer>/**.cpp into pictoria_<layer>.
function(pictoria_layer layer)
  cmake_parse_arguments(ARG "" "" "LAYERS;LIBRARIES" ${ARGN})
  set(folder ${CMAKE_CURRENT_SOURCE_DIR}/${layer})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${folder}/*.cpp)
  set(target pictoria_${layer})
  add_library(${target} STATIC ${sources})
  # The layers go into the shared libpictoria too.
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  list(TRANSFORM ARG_LAYERS PREPEND pictoria_ OUTPUT_VARIABLE below)
  target_link_libraries(${target} PUBLIC ${below} ${ARG_LIBRARIES} PRIVATE pictoria_warnings)
  pictoria_layer_check(${target} ${layer} ${folder} LAYERS ${ARG_LAYERS})
endfunction()
