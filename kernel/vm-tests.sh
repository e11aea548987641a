#!/bin/busybox sh
# SPDX-License-Identifier: GPL-2.0
# Test sequence inside the virtual machine: loads the modules listed in /test/modules in order,
# runs every test case of every program in /test/programs in a process of its own, unloads the
# module and fails on any kernel warning logged since the load. Exit status 0 when all passed.
# CORVANT_TEST_FILTER (from the kernel command line) runs only the tests whose name contains one of
# its comma-separated words.
fail=0
per_test_timeout=${CORVANT_TEST_TIMEOUT:-480}

dmesg_base=$(dmesg | wc -l)
for ko in $(cat /test/modules); do
	if ! insmod "$ko"; then
		echo "vm: insmod $ko failed"
		dmesg | tail -n 20
		exit 10
	fi
done
if [ ! -c /dev/corvant0 ] || [ ! -c /dev/corvant0-ctl ]; then
	echo "vm: device nodes missing after insmod"
	exit 11
fi
echo "vm: module loaded"

wanted() {
	[ -z "${CORVANT_TEST_FILTER:-}" ] && return 0
	for word in $(echo "$CORVANT_TEST_FILTER" | tr ',' ' '); do
		case "$1" in
		*"$word"*) return 0 ;;
		esac
	done
	return 1
}

passed=0
failed=0
for prog in $(cat /test/programs); do
	if ! "$prog" --gtest_list_tests >/tmp/list 2>&1; then
		echo "vm: FAIL $prog cannot list its tests"
		cat /tmp/list
		failed=$((failed + 1))
		continue
	fi
	suite=
	while IFS= read -r line; do
		case "$line" in
		"  "*)
			name=${line#  }
			name=${name%%  *}
			test="$suite$name"
			if ! wanted "$test"; then
				continue
			fi
			start=$(date +%s)
			timeout "$per_test_timeout" "$prog" --gtest_filter="$test" >/tmp/out 2>&1
			rc=$?
			took=$(($(date +%s) - start))
			if [ $rc -eq 0 ]; then
				passed=$((passed + 1))
				echo "vm: PASS $test (${took}s)"
			else
				failed=$((failed + 1))
				echo "vm: FAIL $test (exit $rc, ${took}s)"
				cat /tmp/out
			fi
			;;
		*)
			suite=$line
			;;
		esac
	done </tmp/list
done
echo "vm: $passed passed, $failed failed"
[ $failed -eq 0 ] || fail=1

if ! rmmod corvant; then
	echo "vm: rmmod corvant failed"
	fail=1
fi

# Every kernel line since the load: a warning, a bug report or an oops fails the run.
dmesg | tail -n +$((dmesg_base + 1)) >/tmp/dmesg
if grep -E 'WARNING:|BUG:|kernel BUG|Oops|Call Trace|cut here|general protection|blocked for more than' \
	/tmp/dmesg; then
	echo "vm: FAIL kernel log after loading the module:"
	cat /tmp/dmesg
	fail=1
else
	echo "vm: kernel log clean since the load:"
	sed 's/^/vm:   /' /tmp/dmesg
fi
exit $fail
