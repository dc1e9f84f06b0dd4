.PHONY: all test asan sim clean
all:
	./scripts/build.sh plain
asan:
	./scripts/build.sh asan
test:
	./scripts/test.sh
sim:
	./scripts/sim.sh --agents 2
clean:
	rm -rf build build-asan
