# Run-time options of the sanitized builds, sourced by ./scripts/test and
# tests/sanitizers/run. Every report ends the process that made it (the
# builds never recover), leaks are checked at exit against lsan.supp (system
# libraries only), and UBSan prints where it stopped.
kiru_sanitizer_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:strict_init_order=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$kiru_sanitizer_dir/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$kiru_sanitizer_dir/tsan.supp${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
