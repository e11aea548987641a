// The benchmark program's entry: measures the memcpy baseline, opens the device context on the
// virtual chip, runs the benchmarks and closes the context again.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_support.h"

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    measure_memcpy_baseline();
    bench_device_open();
    benchmark::AddCustomContext("memcpy_2352_ns", std::to_string(memcpy_baseline_seconds() * 1e9));
    benchmark::RunSpecifiedBenchmarks();
    bench_device_close();
    benchmark::Shutdown();
    return 0;
}
