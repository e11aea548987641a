// The benchmark program's entry: opens the device context on the virtual chip, registers the
// benchmarks with the plain memcpy of a statistics record first (the unit of every x_memcpy
// counter), runs those the command line selects and closes the context again.
#include <benchmark/benchmark.h>

#include "bench_support.h"

int main(int argc, char **argv) {
    register_memcpy_benchmark();
    register_aec_cycle_benchmarks();
    register_helper_benchmarks();
    register_worker_benchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bench_device_open();
    benchmark::RunSpecifiedBenchmarks();
    bench_device_close();
    benchmark::Shutdown();
    return 0;
}
