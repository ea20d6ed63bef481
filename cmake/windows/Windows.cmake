# What the Windows cross build needs beyond the Linux one (scripts/build-windows.sh configures it
# with cmake/windows/mingw-w64-x86_64.cmake). Included before the framework's package is found.
# A native Windows build with JUCE_SOURCE_DIR includes none of it.
set(VEYRANT_WINDOWS_CROSS TRUE)

# The framework's juceaide is needed only for the module's version resource, and the packaged one
# does not run on Debian 12: a script writes the resource instead.
add_executable(juce::juceaide IMPORTED GLOBAL)
set_target_properties(juce::juceaide PROPERTIES IMPORTED_LOCATION "${CMAKE_CURRENT_LIST_DIR}/juceaide-rcfile.sh")

# Headers and import libraries from a later MinGW-w64 than Debian 12's, which lacks the Direct2D 1.3
# and UI Automation interfaces the framework's Windows code uses, and the image libraries the
# framework's package leaves to the system, cross-built from Debian 12's sources. scripts/deps.sh
# --windows unpacks and builds both into .deps/.
# The version scripts/lib/windows-deps.sh unpacks.
set(veyrant_mingw_w64_version 14.0.0)
set(veyrant_mingw_prefix "${CMAKE_SOURCE_DIR}/.deps/mingw-w64-${veyrant_mingw_w64_version}/usr/x86_64-w64-mingw32")
set(veyrant_windows_libs_prefix "${CMAKE_SOURCE_DIR}/.deps/windows-libs")
foreach(folder "${veyrant_mingw_prefix}/include" "${veyrant_windows_libs_prefix}/include")
  if(NOT IS_DIRECTORY "${folder}")
    message(FATAL_ERROR "${folder} is missing: run scripts/deps.sh --windows")
  endif()
endforeach()
# cmake/windows/include/ comes first: its headers add to MinGW-w64's what those still lack.
include_directories(SYSTEM "${CMAKE_CURRENT_LIST_DIR}/include" "${veyrant_mingw_prefix}/include"
  "${veyrant_windows_libs_prefix}/include")
link_directories(BEFORE "${veyrant_windows_libs_prefix}/lib")

# Objects of the framework's larger modules hold more sections than the default COFF format allows.
add_compile_options(-Wa,-mbig-obj)

# The C++ runtime, libgcc and winpthread go into the module itself, which then needs nothing but
# Windows' own DLLs. A module's header carries no time of its linking (0 stands there): the same
# commit gives the same module whenever it is built.
add_link_options(-static -Wl,--no-insert-timestamp)

# The Wine prefix that the build's helper and the tests run in, and the environment they run with:
# without the .NET and HTML engines, which Wine would otherwise offer to download when it first starts.
set(VEYRANT_WINE_PREFIX "${CMAKE_BINARY_DIR}/wine")
set(VEYRANT_WINE_ENVIRONMENT "WINEPREFIX=${VEYRANT_WINE_PREFIX}" "WINEDEBUG=-all" "WINEDLLOVERRIDES=mscoree,mshtml=")

# Stripping a module writes its header's time stamp again, the time of the stripping unless
# SOURCE_DATE_EPOCH gives the commit's.
set(veyrant_windows_strip "${CMAKE_COMMAND}" -E env "SOURCE_DATE_EPOCH=${VEYRANT_RELEASE_EPOCH}" "${CMAKE_STRIP}" --strip-all)

# After juce_add_plugin: the Windows libraries the framework names with #pragma comment(lib), which
# GCC ignores, given to Veyrant's shared code and so to everything that links it (the companion too).
function(veyrant_windows_shared_code)
  target_sources(Veyrant PRIVATE "${CMAKE_SOURCE_DIR}/cmake/windows/MissingGuids.cpp")
  target_link_libraries(Veyrant PUBLIC
    png16 jpeg webp z
    advapi32 comctl32 comdlg32 d2d1 d3d11 dbghelp dcomp dwmapi dwrite dxgi dxguid gdi32 imm32 ole32 oleaut32
    rpcrt4 shcore shell32 shlwapi user32 uuid version winmm wininet ws2_32)
endfunction()

# After juce_add_plugin of `target`: its module's manifest, its moduleinfo.json, written by the
# framework's helper run under Wine (cmake/Vst3Manifest.cmake), and what ships of it: the bundle in
# dist/ with its module stripped of symbols. Sets `out_var` to that bundle.
function(veyrant_windows_bundle target out_var)
  target_sources(${target}_VST3 PRIVATE "${CMAKE_SOURCE_DIR}/cmake/windows/Manifest.rc")
  veyrant_vst3_manifest(${target}
    BEFORE "${CMAKE_SOURCE_DIR}/cmake/windows/wine-prefix.sh" "${VEYRANT_WINE_PREFIX}"
    ENVIRONMENT ${VEYRANT_WINE_ENVIRONMENT})

  get_target_property(name ${target} JUCE_PRODUCT_NAME)
  set(bundle "${CMAKE_BINARY_DIR}/${target}_artefacts/$<CONFIG>/VST3/${name}.vst3")

  set(shipped "${CMAKE_BINARY_DIR}/dist/${name}.vst3")
  set(module "${shipped}/Contents/x86_64-win/${name}.vst3")
  add_custom_command(OUTPUT "${module}"
    COMMAND "${CMAKE_COMMAND}" -E rm -rf "${shipped}"
    COMMAND "${CMAKE_COMMAND}" -E copy_directory "${bundle}" "${shipped}"
    COMMAND ${veyrant_windows_strip} "${module}"
    DEPENDS "${bundle}/Contents/x86_64-win/${name}.vst3"
    VERBATIM)
  add_custom_target(${target}_windows_dist DEPENDS "${module}")
  add_dependencies(${target}_windows_dist ${target}_VST3)
  set(${out_var} "${shipped}" PARENT_SCOPE)
endfunction()

# After veyrant_add_clap of `target`: what ships of its module, Veyrant.clap in dist/ stripped of
# symbols. Sets `out_var` to it.
function(veyrant_windows_clap target out_var)
  set(shipped "${CMAKE_BINARY_DIR}/dist/Veyrant.clap")
  add_custom_command(OUTPUT "${shipped}"
    COMMAND "${CMAKE_COMMAND}" -E copy "$<TARGET_FILE:${target}>" "${shipped}"
    COMMAND ${veyrant_windows_strip} "${shipped}"
    DEPENDS ${target}
    VERBATIM)
  add_custom_target(${target}_windows_dist DEPENDS "${shipped}")
  set(${out_var} "${shipped}" PARENT_SCOPE)
endfunction()

# What a Windows user gets, in dist/: both bundles and the CLAP module with the license and the
# third-party notices, zipped in the folders of C:\Program Files\Common Files that hosts look in
# (VST3\ and CLAP\), the installer that puts them there (installer/Veyrant.nsi), and their
# SHA256SUMS, all dated by the commit (cmake/windows/pack.sh).
function(veyrant_windows_dist)
  set(dist "${CMAKE_BINARY_DIR}/dist")
  set(zip "${dist}/Veyrant-${PROJECT_VERSION}-windows-x64.zip")
  set(setup "${dist}/Veyrant-${PROJECT_VERSION}-windows-x64-setup.exe")
  set(sums "${dist}/SHA256SUMS")
  set(texts "${CMAKE_SOURCE_DIR}/LICENSE" "${CMAKE_SOURCE_DIR}/THIRD-PARTY-NOTICES.txt")
  set(pack "${CMAKE_SOURCE_DIR}/cmake/windows/pack.sh")

  find_program(MAKENSIS makensis REQUIRED)
  add_custom_command(OUTPUT "${zip}" "${setup}" "${sums}"
    COMMAND "${CMAKE_COMMAND}" -E copy "${CMAKE_SOURCE_DIR}/LICENSE" "${dist}/LICENSE.txt"
    COMMAND "${CMAKE_COMMAND}" -E copy "${CMAKE_SOURCE_DIR}/THIRD-PARTY-NOTICES.txt" "${dist}"
    COMMAND "${CMAKE_COMMAND}" -E env "MAKENSIS=${MAKENSIS}" bash "${pack}" "${dist}" "${CMAKE_SOURCE_DIR}" "${PROJECT_VERSION}"
    DEPENDS Veyrant_windows_dist VeyrantAudioThru_windows_dist Veyrant_CLAP_windows_dist ${texts} "${pack}"
      "${CMAKE_SOURCE_DIR}/cmake/windows/zip.py" "${CMAKE_SOURCE_DIR}/cmake/release-epoch.sh"
      "${CMAKE_SOURCE_DIR}/installer/Veyrant.nsi"
      "${VEYRANT_WINDOWS_BUNDLE}/Contents/x86_64-win/Veyrant.vst3"
      "${VEYRANT_WINDOWS_AUDIO_THRU_BUNDLE}/Contents/x86_64-win/Veyrant Audio Thru.vst3"
      "${VEYRANT_WINDOWS_CLAP}"
    VERBATIM)
  add_custom_target(veyrant_windows_zip ALL DEPENDS "${zip}" "${setup}" "${sums}")
  set(VEYRANT_WINDOWS_INSTALLER "${setup}" PARENT_SCOPE)
  set(VEYRANT_WINDOWS_ZIP "${zip}" PARENT_SCOPE)
  set(VEYRANT_WINDOWS_SUMS "${sums}" PARENT_SCOPE)
endfunction()
