# The two commands of the README. Both install the Debian packages they need
# when missing (apt-get, as root or through sudo). `make package` leaves the
# Debian package, the Windows installer and the Windows zip in build/package/.
.PHONY: test run deps build package screenshots

deps:
	@bash tools/install-deps.sh

test: deps
	@bash tools/test-all.sh

build: deps
	cmake --preset linux >/dev/null && cmake --build --preset linux

run: build
	@bash tools/run.sh

package: deps
	@bash tools/package.sh

# The README's pictures in docs/, taken again from the running programs; the
# only command that changes them (tests write only under build/).
screenshots: deps
	@bash tools/screenshots.sh
