# The VST 3 test program's sources, built for Linux here and for Windows under Wine (tests/windows/):
# a test file added here runs in both.
set(VEYRANT_VST3_TEST_SOURCES
  "${CMAKE_CURRENT_LIST_DIR}/FactoryAndControllerTests.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/ProcessingTests.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/StateTests.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/OddHostTests.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/AudioThruTests.cpp")
