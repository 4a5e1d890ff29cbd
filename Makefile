# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# The two commands of the README. Both install the Debian packages they need
# when missing (apt-get, as root or through sudo): `make build` and `make run`
# only what building and running the Linux program needs (install-deps.sh
# run), `make package` what packaging needs (install-deps.sh packaging), the
# others that and the tools of the tests (install-deps.sh test).
# `make package` leaves the Debian package, the Windows installer and the
# Windows zip in build/package/.
.PHONY: test run deps deps-run build package screenshots

deps-run:
	@bash tools/install-deps.sh run

deps:
	@bash tools/install-deps.sh test

# Every check, through ctest (tests/README.md): the linux preset's tests and
# the suites of tests/, ctest's summary, and after a failure the checks that
# failed in each failed test (tests/harness/failed-checks.sh), last.
test: deps
	cmake --preset linux >/dev/null && cmake --build --preset linux -j 2
	@rc=0; ctest --preset all || rc=$$?; \
	[ $$rc -eq 0 ] || bash tests/harness/failed-checks.sh build/linux; exit $$rc

# The program alone, without the unit tests and benchmarks (the `program`
# preset, in build/program); the tests build in build/linux.
build: deps-run
	cmake --preset program >/dev/null && cmake --build --preset program

run: build
	@bash tools/run.sh

# The Debian half builds in a clean root of its own; the host needs little
# more than the Windows half's compilers (install-deps.sh packaging).
package:
	@bash tools/install-deps.sh packaging
	@bash tools/package.sh

# The README's pictures in docs/, taken again from the running programs; the
# only command that changes them (tests write only under build/).
screenshots: deps
	@bash tools/screenshots.sh
