# Start-up of the application: process start to the first window on screen.
brixel_add_benchmark(bench_app_startup SOURCES app_startup.cpp LIBS brixel_host)
