# The fuzz targets and the longest input each is given, for scripts/fuzz and
# CI's fuzz step (sourced by both, so the two runs give a target the same
# inputs).
# shellcheck shell=bash

# shellcheck disable=SC2034
fuzz_targets=(volume scan build batch explorer mapfile keys vdi split raid)

# The parsers' inputs stay short; longer ones only slow them down.
max_len_of() {
  case $1 in
    keys) echo 512 ;; # a read from a terminal is short
    mapfile | split | batch | explorer | raid) echo 4096 ;;
    *) echo 65536 ;;
  esac
}
