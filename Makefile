# `make EXE=<path> CXX=<compiler>`: the release engine with its built-in
# network, the way distributed testing frameworks (OpenBench) build engines.
# It is scripts/build.sh's engine, link-time optimised and guided by a
# profile, built in its own folder; this file only passes the settings on.
#   EXE      where the binary goes (default ./ostrevan)
#   CXX      the C++ compiler (make's default otherwise)
#   ARCH     CPU target: native (default), x86-64, x86-64-sse41-popcnt, x86-64-avx2,
#            x86-64-avx512
#   EVALFILE a network file to embed instead of networks/default.nnue
#   BUILD    the CMake build folder (default build-make)
EXE ?= ostrevan
ARCH ?= native
BUILD ?= build-make

CMAKE_ARGS = -DCMAKE_CXX_COMPILER=$(CXX) -DOSTREVAN_ARCH=$(ARCH) -DOSTREVAN_TESTS=OFF
ifdef EVALFILE
CMAKE_ARGS += -DOSTREVAN_NETWORK=$(abspath $(EVALFILE))
endif

.PHONY: all clean

# The leading + lets the build join this make's job server, so `make -jN`
# limits the compile jobs to N.
all:
	+OSTREVAN_BUILD_DIR=$(BUILD) OSTREVAN_NO_SETUP=1 bash scripts/build.sh $(CMAKE_ARGS)
	cp $(BUILD)/ostrevan $(EXE)

clean:
	rm -rf $(BUILD)
