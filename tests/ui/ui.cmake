# Panel, design kit and tray picture.
add_executable(tw_qmltests ${TW_TEST_DIR}/qmltestmain.cpp)
target_link_libraries(tw_qmltests PRIVATE tw_strict tw_ui tw_panelui Qt6::QuickTest)
set(tw_ui_test_env "QT_QPA_PLATFORM=offscreen;QT_QUICK_BACKEND=software;QT_QUICK_CONTROLS_STYLE=Basic")
foreach(suite kit panel)
  add_test(NAME tst_ui_${suite} COMMAND tw_qmltests -input ${TW_TEST_DIR}/${suite})
  set_tests_properties(tst_ui_${suite} PROPERTIES TIMEOUT 120 LABELS ui ENVIRONMENT "${tw_ui_test_env}")
endforeach()

tw_add_qtest(tst_trayicon SOURCES ${TW_TEST_DIR}/tst_trayicon.cpp LIBS tw_ui LABELS ui)

# Pictures of every panel state in light and dark, into <build>/screenshots.
add_test(NAME tst_ui_screenshots COMMAND tw_qmltests -input ${TW_TEST_DIR}/screenshots)
set_tests_properties(tst_ui_screenshots PROPERTIES TIMEOUT 120 LABELS "ui;screenshots"
  ENVIRONMENT "${tw_ui_test_env};TW_SCREENSHOT_DIR=${PROJECT_BINARY_DIR}/screenshots")
add_test(NAME tst_ui_screenshots_2x COMMAND tw_qmltests -input ${TW_TEST_DIR}/screenshots)
set_tests_properties(tst_ui_screenshots_2x PROPERTIES TIMEOUT 120 LABELS "ui;screenshots"
  ENVIRONMENT "${tw_ui_test_env};QT_SCALE_FACTOR=2;TW_SCREENSHOT_DIR=${PROJECT_BINARY_DIR}/screenshots")
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/screenshots)

# The tray icon and the panel window on a real X server with a tray host and a window manager.
add_executable(tw_trayharness ${TW_TEST_DIR}/trayharness.cpp)
target_link_libraries(tw_trayharness PRIVATE tw_strict tw_ui tw_panelui)
add_test(NAME tst_ui_tray COMMAND ${TW_TOOLS}/with-xvfb.sh python3 ${TW_TEST_DIR}/tray_test.py
  $<TARGET_FILE:tw_trayharness> ${TW_TEST_DIR}/panel/MockAppState.qml)
# Both alone: a click on the icon and the panel's loss of focus must come within the 400 ms the
# panel takes for one click, which a machine busy with other tests can stretch.
set_tests_properties(tst_ui_tray PROPERTIES TIMEOUT 120 LABELS "ui;x11" RUN_SERIAL TRUE)
add_test(NAME tst_ui_tray_nohost COMMAND ${TW_TOOLS}/with-xvfb.sh python3
  ${TW_TEST_DIR}/tray_test.py --no-host $<TARGET_FILE:tw_trayharness> ${TW_TEST_DIR}/panel/MockAppState.qml)
set_tests_properties(tst_ui_tray_nohost PROPERTIES TIMEOUT 120 LABELS "ui;x11" RUN_SERIAL TRUE)

# The tallest panel on short and scaled screens: its width kept, below the icon, on screen.
foreach(screen 1366x768 1920x1080)
  foreach(scale 1 2)
    add_test(NAME tst_ui_fit_${screen}_${scale}x COMMAND ${TW_TOOLS}/with-xvfb.sh --screen ${screen}
      python3 ${TW_TEST_DIR}/fit_test.py $<TARGET_FILE:tw_trayharness> ${TW_TEST_DIR}/panel/MockAppState.qml)
    set_tests_properties(tst_ui_fit_${screen}_${scale}x PROPERTIES TIMEOUT 120 LABELS "ui;x11"
      ENVIRONMENT "QT_SCALE_FACTOR=${scale}")
  endforeach()
endforeach()

tw_add_qtest(tst_trayparts SOURCES ${TW_TEST_DIR}/tst_trayparts.cpp LIBS tw_ui tw_panelui LABELS ui)
tw_add_qtest(tst_colorschemewatcher SOURCES ${TW_TEST_DIR}/tst_colorschemewatcher.cpp LIBS tw_ui
  WRAPPER ${TW_TOOLS}/with-session.sh --no-keyring LABELS ui)

# The real program inside a test host (its discovery must stay in the host's namespace).
add_test(NAME tst_ui_program_tray COMMAND bash ${TW_TOOLS}/in-testhosts.sh bash -c
  "bash \"$TW_TESTHOSTS\" exec a ${TW_TOOLS}/with-session.sh ${TW_TOOLS}/with-xvfb.sh python3 ${TW_TEST_DIR}/program_test.py $<TARGET_FILE:twinhollow>")
set_tests_properties(tst_ui_program_tray PROPERTIES TIMEOUT 180 LABELS "ui;x11;testhosts"
  RESOURCE_LOCK testhosts ENVIRONMENT "TW_BINARY_DIR=${PROJECT_BINARY_DIR}")

# --help and --version of both programs, with no display and another instance on the bus.
tw_add_qtest(tst_programflags SOURCES ${TW_TEST_DIR}/tst_programflags.cpp
  LIBS tw_control_protocol Qt6::DBus WRAPPER ${TW_TOOLS}/with-session.sh --no-keyring LABELS ui)
target_compile_definitions(tst_programflags PRIVATE TW_PROGRAM="$<TARGET_FILE:twinhollow>"
  TW_CTL="$<TARGET_FILE:twinhollowctl>" TW_VERSION="${PROJECT_VERSION}")
add_dependencies(tst_programflags twinhollow twinhollowctl)

# The event services chosen by session type: X11, Wayland, and no silent Xwayland.
tw_add_qtest(tst_sessioneventservices SOURCES ${TW_TEST_DIR}/tst_sessioneventservices.cpp
  ${PROJECT_SOURCE_DIR}/tests/platform/wayland/swaysession.cpp
  ${PROJECT_SOURCE_DIR}/tests/platform/wayland/muttersession.cpp
  ${PROJECT_SOURCE_DIR}/tests/platform/wayland/mutterinput.cpp
  LIBS tw_session_events tw_platform_x11 tw_platform_wayland Qt6::DBus
  WRAPPER ${TW_TOOLS}/with-xvfb.sh LABELS x11 wayland)
target_include_directories(tst_sessioneventservices PRIVATE ${PROJECT_SOURCE_DIR}/tests/platform/wayland)

# The panel in German: nothing left in English, nothing cut short.
add_test(NAME tst_ui_german COMMAND tw_qmltests -input ${TW_TEST_DIR}/translated)
set_tests_properties(tst_ui_german PROPERTIES TIMEOUT 120 LABELS ui
  ENVIRONMENT "${tw_ui_test_env};LANGUAGE=de")

# The German catalogue: complete, extracted from the current texts, compiled in, and chosen by
# the locale of the program.
string(REPLACE ";" "\n" tw_lupdate_sources "${TW_TRANSLATED_SOURCES}")
file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/lupdate-sources.txt CONTENT "${tw_lupdate_sources}\n")
tw_add_qtest(tst_translations SOURCES ${TW_TEST_DIR}/tst_translations.cpp LIBS tw_ui LABELS ui)
target_compile_definitions(tst_translations PRIVATE TW_TS_FILE="${TW_TS_FILES}"
  TW_LUPDATE="$<TARGET_FILE:Qt6::lupdate>"
  TW_LUPDATE_SOURCES="${CMAKE_CURRENT_BINARY_DIR}/lupdate-sources.txt"
  TW_PROGRAM="$<TARGET_FILE:twinhollow>")
add_dependencies(tst_translations twinhollow)

# The panel's stand-in for the application state and the contract note, held to AppState.
tw_add_qtest(tst_appstatecontract SOURCES ${TW_TEST_DIR}/tst_appstatecontract.cpp
  LIBS tw_app Qt6::Qml Qt6::Quick LABELS ui)
target_compile_definitions(tst_appstatecontract PRIVATE
  TW_MOCK_APPSTATE="${TW_TEST_DIR}/panel/MockAppState.qml"
  TW_CONTRACT_NOTE="${PROJECT_SOURCE_DIR}/src/ui/APPSTATE_CONTRACT.md")

# Which clipboard the program takes for its session: Xvfb, and as root headless sway and mutter.
tw_add_qtest(tst_sessionclipboard SOURCES ${TW_TEST_DIR}/tst_sessionclipboard.cpp
  ${PROJECT_SOURCE_DIR}/tests/platform/wayland/swaysession.cpp
  LIBS tw_session_events tw_platform_desktop tw_platform_wayland
  WRAPPER ${TW_TOOLS}/with-xvfb.sh LABELS x11 wayland TIMEOUT 120)
target_include_directories(tst_sessionclipboard PRIVATE ${PROJECT_SOURCE_DIR}/tests/platform/wayland)
