# shellcheck shell=bash
# Sourced by the scripts that configure a build folder. Ninja starts a test's files while the
# framework's last ones still compile, where make waits for the whole library; a build folder made
# before keeps the generator it was made with.
export CMAKE_GENERATOR=${CMAKE_GENERATOR:-Ninja}
