# The 64-bit ARM release under QEMU's user-mode emulation (arm64.sh) on Debian 12's arm64 packages,
# the release of Raspberry Pi OS and the Zynthian and Patchbox images: everything that runs here is
# arm64, the project's host layers and tests built with the bundles and the CLAP module, and the
# system's own jalv, JACK server and clients. Included from this folder's CMakeLists.txt for the linux-arm64 preset.
set(veyrant_arm64_suite bookworm)
set(veyrant_arm64 bash "${VEYRANT_LINUX_TESTS}/arm64.sh" ${veyrant_arm64_suite})

# The LV2 tests through the project's lilv host layer, and the soak through the VST 3 one.
add_executable(veyrant_release_lv2_tests ../lv2/Lv2Tests.cpp)
target_link_libraries(veyrant_release_lv2_tests PRIVATE veyrant_lv2_host GTest::gtest_main)
target_compile_definitions(veyrant_release_lv2_tests PRIVATE
  "VEYRANT_LV2_SAVED_DIR=\"${CMAKE_SOURCE_DIR}/tests/lv2/saved\"")
add_executable(veyrant_release_soak_tests ../soak/SoakTests.cpp)
target_link_libraries(veyrant_release_soak_tests PRIVATE veyrant_host GTest::gtest_main)
foreach(target veyrant_release_lv2_tests veyrant_release_soak_tests)
  target_include_directories(${target} PRIVATE "${VEYRANT_TEST_SUPPORT}")
endforeach()

add_test(NAME Linux.Arm64.System COMMAND bash "${VEYRANT_LINUX_TESTS}/systems.sh" path --arch arm64 ${veyrant_arm64_suite})
set_tests_properties(Linux.Arm64.System PROPERTIES LABELS linux TIMEOUT 1800 FIXTURES_SETUP linux-system-arm64)

set(veyrant_arm64_bundles "VEYRANT_VST3=${VEYRANT_RELEASE_VST3_BUNDLE}"
  "VEYRANT_AUDIO_THRU_VST3=${VEYRANT_RELEASE_AUDIO_THRU_BUNDLE}")
# Both VST 3 bundles through the host layer: factory, parameters, notes held across a change of
# Transpose and notes that leave the range, state saved and restored, the companion's audio.
add_test(NAME Linux.Arm64.Vst3
  COMMAND "${CMAKE_COMMAND}" -E env ${veyrant_arm64_bundles}
    ${veyrant_arm64} $<TARGET_FILE:veyrant_release_vst3_tests> --gtest_brief=1)
# The CLAP module through the CLAP host layer: identity, parameters, state, every note rule with note
# IDs and expressions, resets; and the soak's million random events, CLAP and MIDI events mixed,
# held to the model.
add_test(NAME Linux.Arm64.Clap
  COMMAND "${CMAKE_COMMAND}" -E env "VEYRANT_CLAP=${VEYRANT_RELEASE_CLAP}"
    ${veyrant_arm64} $<TARGET_FILE:veyrant_release_clap_tests> --gtest_brief=1 --gtest_filter=-ClapSoak.*)
add_test(NAME Linux.Arm64.ClapSoak
  COMMAND "${CMAKE_COMMAND}" -E env "VEYRANT_CLAP=${VEYRANT_RELEASE_CLAP}" VEYRANT_SOAK_EVENTS=1000000
    ${veyrant_arm64} $<TARGET_FILE:veyrant_release_clap_tests> --gtest_brief=1 --gtest_filter=ClapSoak.*)
# The LV2 bundle through lilv: its description, playing, the Transpose port, state, and the soak.
add_test(NAME Linux.Arm64.Lv2
  COMMAND ${veyrant_arm64} $<TARGET_FILE:veyrant_release_lv2_tests> --gtest_brief=1)
# The soak's random performance through the arm64 VST 3 module, held to the model block by block:
# the VST 3 soak's million events, and the companion's beside Veyrant's at a fifth of them.
add_test(NAME Linux.Arm64.Soak
  COMMAND "${CMAKE_COMMAND}" -E env ${veyrant_arm64_bundles} VEYRANT_SOAK_EVENTS=1000000
    ${veyrant_arm64} $<TARGET_FILE:veyrant_release_soak_tests> --gtest_filter=Soak.RandomPerformances*)
add_test(NAME Linux.Arm64.SoakAudioThru
  COMMAND "${CMAKE_COMMAND}" -E env ${veyrant_arm64_bundles} VEYRANT_SOAK_EVENTS=200000
    ${veyrant_arm64} $<TARGET_FILE:veyrant_release_soak_tests> --gtest_filter=Soak.TheCompanion*)
# Debian's arm64 jalv on an arm64 JACK server plays the bundle: at the default, with -c and with
# the console's set.
add_test(NAME Linux.Arm64.Jalv
  COMMAND bash "${VEYRANT_LINUX_TESTS}/jalv-arm64.sh" ${veyrant_arm64_suite} "${VEYRANT_LV2_URI}"
    "${VEYRANT_RELEASE_LV2_BUNDLE}" transpose ${VEYRANT_LINUX_DEFAULT_TRANSPOSE})
# The package unpacked into the arm64 system, as dpkg would install it there: jalv and lv2info
# find the plug-in in /usr/lib/lv2, the VST 3 tests the bundles in /usr/lib/vst3, the CLAP tests the
# module in /usr/lib/clap.
add_test(NAME Linux.Arm64.Deb
  COMMAND bash "${VEYRANT_LINUX_TESTS}/deb-arm64.sh" ${veyrant_arm64_suite} "${VEYRANT_RELEASE_DEB}" "${VEYRANT_LV2_URI}"
    transpose ${VEYRANT_LINUX_DEFAULT_TRANSPOSE} $<TARGET_FILE:veyrant_release_vst3_tests>
    $<TARGET_FILE:veyrant_release_clap_tests>)
set_tests_properties(Linux.Arm64.Vst3 Linux.Arm64.Clap Linux.Arm64.ClapSoak Linux.Arm64.Lv2 Linux.Arm64.Soak
  Linux.Arm64.SoakAudioThru Linux.Arm64.Jalv Linux.Arm64.Deb
  PROPERTIES LABELS linux TIMEOUT 900 FIXTURES_REQUIRED linux-system-arm64)
