orbivane_test(NAME engine_run_loop_test
  SOURCES run_loop_test.cpp
  LABELS sanitize)
add_dependencies(engine_run_loop_test fake_rtlsdr)
