# Sourced by the stage scripts before their own work: moves to the repository's root and sets `root`
# to it and `jobs` to the build parallelism (the machine's processors, at most 8).
cd "$(dirname "${BASH_SOURCE[0]}")/../../.."
root=$PWD
jobs=$(nproc); [ "$jobs" -le 8 ] || jobs=8
