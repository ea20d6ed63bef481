# What the Linux release ships (scripts/build-linux.sh, with cmake/linux/debian11.cmake), in dist/:
# the bundles and the CLAP module, stripped, the tarball and the Debian package (cmake/linux/pack.sh).
set(VEYRANT_LINUX_DIST "${CMAKE_BINARY_DIR}/dist")
# The architecture as the VST 3 bundle's module folder and the tarball name it.
if(VEYRANT_LINUX_ARCH STREQUAL "amd64")
  set(veyrant_module_arch x86_64)
elseif(VEYRANT_LINUX_ARCH STREQUAL "arm64")
  set(veyrant_module_arch aarch64)
endif()
set(VEYRANT_RELEASE_VST3_BUNDLE "${VEYRANT_LINUX_DIST}/Veyrant.vst3")
set(VEYRANT_RELEASE_AUDIO_THRU_BUNDLE "${VEYRANT_LINUX_DIST}/Veyrant Audio Thru.vst3")
set(VEYRANT_RELEASE_LV2_BUNDLE "${VEYRANT_LINUX_DIST}/Veyrant.lv2")
set(VEYRANT_RELEASE_CLAP "${VEYRANT_LINUX_DIST}/Veyrant.clap")
set(VEYRANT_RELEASE_TARBALL "${VEYRANT_LINUX_DIST}/Veyrant-${PROJECT_VERSION}-linux-${veyrant_module_arch}.tar.xz")
set(VEYRANT_RELEASE_DEB "${VEYRANT_LINUX_DIST}/veyrant_${PROJECT_VERSION}-1_${VEYRANT_LINUX_ARCH}.deb")
set(VEYRANT_RELEASE_SUMS "${VEYRANT_LINUX_DIST}/SHA256SUMS")
# The C library the release is built against (Debian 11's), the one figure the package, INSTALL,
# the README and the dependency gate give.
set(VEYRANT_LINUX_GLIBC 2.31)

function(veyrant_linux_dist)
  veyrant_vst3_manifest(Veyrant)
  veyrant_vst3_manifest(VeyrantAudioThru)

  set(pack "${CMAKE_SOURCE_DIR}/cmake/linux/pack.sh")
  set(sources "${pack}" "${CMAKE_SOURCE_DIR}/LICENSE" "${CMAKE_SOURCE_DIR}/THIRD-PARTY-NOTICES.txt"
    "${CMAKE_SOURCE_DIR}/installer/linux/INSTALL" "${CMAKE_SOURCE_DIR}/installer/linux/README"
    "${CMAKE_SOURCE_DIR}/installer/linux/control" "${CMAKE_SOURCE_DIR}/cmake/release-epoch.sh"
    "${CMAKE_SOURCE_DIR}/installer/linux/lintian-overrides")
  # What pack.sh is given but the folder it packs into: the reproducibility test packs again.
  set(VEYRANT_LINUX_PACK_ARGUMENTS "${CMAKE_SOURCE_DIR}" "${PROJECT_VERSION}" "${VEYRANT_LINUX_ARCH}"
    "${veyrant_module_arch}" "${CMAKE_STRIP}" "${VEYRANT_LINUX_GLIBC}" "${VEYRANT_BUNDLE}" "${VEYRANT_AUDIO_THRU_BUNDLE}"
    "${VEYRANT_LV2_BUNDLE}" "$<TARGET_FILE:Veyrant_CLAP>" PARENT_SCOPE)
  add_custom_command(OUTPUT "${VEYRANT_RELEASE_TARBALL}" "${VEYRANT_RELEASE_DEB}" "${VEYRANT_RELEASE_SUMS}"
    COMMAND "${pack}" "${VEYRANT_LINUX_DIST}" "${CMAKE_SOURCE_DIR}" "${PROJECT_VERSION}" "${VEYRANT_LINUX_ARCH}"
      "${veyrant_module_arch}" "${CMAKE_STRIP}" "${VEYRANT_LINUX_GLIBC}" "${VEYRANT_BUNDLE}" "${VEYRANT_AUDIO_THRU_BUNDLE}"
      "${VEYRANT_LV2_BUNDLE}" "$<TARGET_FILE:Veyrant_CLAP>"
    DEPENDS Veyrant_VST3 VeyrantAudioThru_VST3 Veyrant_LV2 Veyrant_CLAP ${sources}
      "$<TARGET_FILE:Veyrant_VST3>" "$<TARGET_FILE:VeyrantAudioThru_VST3>" "$<TARGET_FILE:Veyrant_LV2>"
      "$<TARGET_FILE:Veyrant_CLAP>"
    VERBATIM)
  add_custom_target(veyrant_linux_dist ALL
    DEPENDS "${VEYRANT_RELEASE_TARBALL}" "${VEYRANT_RELEASE_DEB}" "${VEYRANT_RELEASE_SUMS}")
endfunction()
