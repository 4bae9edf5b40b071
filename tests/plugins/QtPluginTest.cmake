# Builds tests/plugins/QtPluginTest.cpp for Qt ${qt_major} (include()d by qt6/ and qt5/).
set(QT_NO_CREATE_VERSIONLESS_TARGETS ON)
set(QT_NO_CREATE_VERSIONLESS_FUNCTIONS ON)
find_package(Qt${qt_major} REQUIRED COMPONENTS Gui)
set(target test_plugins_QtPluginTest${qt_major})
add_executable(${target} ${CMAKE_CURRENT_LIST_DIR}/QtPluginTest.cpp)
target_link_libraries(${target} PRIVATE Qt${qt_major}::Gui pictoria_warnings PkgConfig::LCMS2)
add_dependencies(${target} pictoria_qt${qt_major}_plugin pictoria-decode)
add_test(NAME plugins.QtPluginTest${qt_major} COMMAND ${target} $<TARGET_FILE:pictoria-decode> ${corpus})
get_target_property(plugin_dir pictoria_qt${qt_major}_plugin LIBRARY_OUTPUT_DIRECTORY)
get_filename_component(plugin_root ${plugin_dir} DIRECTORY)
set_tests_properties(plugins.QtPluginTest${qt_major} PROPERTIES
  ENVIRONMENT "QT_PLUGIN_PATH=${plugin_root};QT_QPA_PLATFORM=offscreen")
