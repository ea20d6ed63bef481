# The VST 3 bundle's moduleinfo.json for builds where the framework's own manifest step cannot
# run: it builds its helper in a project of its own, with the compiler alone and none of the build's
# toolchain (the MinGW-w64 cross build, the Linux release's sysroot). The helper is the framework's,
# built here as the module is, and run on the build machine by CMAKE_CROSSCOMPILING_EMULATOR when
# one is set.
#   veyrant_vst3_manifest(TARGET [BEFORE COMMAND...] [ENVIRONMENT NAME=VALUE...])
# After juce_add_plugin of TARGET (with VST3_AUTO_MANIFEST FALSE); BEFORE runs first, and the
# helper runs with ENVIRONMENT.
function(veyrant_vst3_manifest target)
  cmake_parse_arguments(ARG "" "" "BEFORE;ENVIRONMENT" ${ARGN})
  get_target_property(client juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
  set(helper ${target}_vst3_manifest_helper)
  add_executable(${helper} "${client}/juce_audio_plugin_client/VST3/juce_VST3ManifestHelper.cpp")
  target_compile_definitions(${helper} PRIVATE $<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>)
  target_include_directories(${helper} PRIVATE $<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>)
  add_dependencies(${target}_VST3 ${helper})

  get_target_property(name ${target} JUCE_PRODUCT_NAME)
  set(bundle "${CMAKE_BINARY_DIR}/${target}_artefacts/$<CONFIG>/VST3/${name}.vst3")
  set(before)
  if(ARG_BEFORE)
    set(before COMMAND ${ARG_BEFORE})
  endif()
  add_custom_command(TARGET ${target}_VST3 POST_BUILD
    ${before}
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${bundle}/Contents/Resources"
    COMMAND "${CMAKE_COMMAND}" -E env ${ARG_ENVIRONMENT} ${CMAKE_CROSSCOMPILING_EMULATOR}
      "$<TARGET_FILE:${helper}>" > "${bundle}/Contents/Resources/moduleinfo.json")
endfunction()
