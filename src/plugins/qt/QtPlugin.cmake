# Builds the Qt image plugin for Qt ${qt_major}: include()d by qt6/ and qt5/, each a scope of its own so
# the two Qt versions' targets never meet.
set(QT_NO_CREATE_VERSIONLESS_TARGETS ON)
set(QT_NO_CREATE_VERSIONLESS_FUNCTIONS ON)
find_package(Qt${qt_major} REQUIRED COMPONENTS Gui)
set(source ${CMAKE_CURRENT_LIST_DIR})
set(target pictoria_qt${qt_major}_plugin)
add_library(${target} MODULE ${source}/PictoriaImagePlugin.cpp ${source}/PictoriaImagePlugin.h)
set_target_properties(${target} PROPERTIES AUTOMOC ON OUTPUT_NAME qpictoria
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/plugins/imageformats)
target_include_directories(${target} PRIVATE ${source})
target_link_libraries(${target} PRIVATE libpictoria Qt${qt_major}::Gui pictoria_warnings)
target_link_options(${target} PRIVATE ${PICTORIA_NO_UNDEFINED})
pictoria_layer_check(${target} plugins ${source} QT)

# The folder Qt looks in: Debian's qt6/plugins or qt5/plugins below the library folder.
set(PICTORIA_QT${qt_major}_PLUGIN_DIR ${CMAKE_INSTALL_LIBDIR}/qt${qt_major}/plugins CACHE STRING
    "Where the Qt ${qt_major} plugins are installed (relative to the prefix)")
install(TARGETS ${target} LIBRARY DESTINATION ${PICTORIA_QT${qt_major}_PLUGIN_DIR}/imageformats
        COMPONENT qt${qt_major}-plugin)
