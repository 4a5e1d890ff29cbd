#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# Bounded fuzzing of the .res reader and of the dialog fields' number reader
# (libFuzzer with the address and undefined-behaviour sanitizers, preset
# `fuzz`). Seeds: the program's own compiled .res, each of its entries alone,
# and a few field texts. Fails when a fuzzer finds a crash, a sanitizer
# report or a wrong result; the input that did it is left in the work folder.
set -euo pipefail
cd "$(dirname "$0")/../.."

resource_seconds=${FUZZ_RESOURCE_SECONDS:-45}
field_seconds=${FUZZ_FIELD_SECONDS:-20}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" \
  --target fuzz_resource_reader fuzz_field_number fuzz_seeds tavrek_res

build=build/fuzz
work=$build/fuzz-work
rm -rf "$work"
mkdir -p "$work/resource-seeds" "$work/resource-corpus" "$work/field-seeds" "$work/field-corpus"

cp "$build/resources/tavrek.res" "$work/resource-seeds/tavrek.res"
"$build/tests/fuzz/fuzz_seeds" "$build/resources/tavrek.res" "$work/resource-seeds"

# Field seeds: the limit byte, then the text ("1000 Гц" in Windows-1251 among them).
printf 'c1000 \xc3\xf6' >"$work/field-seeds/frequency"
printf 'c50 %%' >"$work/field-seeds/amplitude"
printf 'c \t-2147483649x' >"$work/field-seeds/negative-wrap"
printf 'c4294967297' >"$work/field-seeds/wrap"
printf '\x03   7' >"$work/field-seeds/past-limit"
# The same bytes also as UTF-16LE units: "1000 Гц", and a letter whose low
# byte is "0" (U+0130) after digits.
printf 'c1\x000\x000\x000\x00 \x00\x13\x04\x46\x04' >"$work/field-seeds/wide-frequency"
printf 'c4\x004\x000\x01' >"$work/field-seeds/wide-letter-after-digits"

run() {  # name, seconds, extra options...
  local name=$1 seconds=$2
  shift 2
  echo "--- $name: ${seconds}s"
  "$build/tests/fuzz/$name" -max_total_time="$seconds" -runs=50000000 -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/$name-" "$@"
}

run fuzz_resource_reader "$resource_seconds" "$work/resource-corpus" "$work/resource-seeds"
run fuzz_field_number "$field_seconds" -max_len=200 "$work/field-corpus" "$work/field-seeds"
