#!/bin/busybox sh
# SPDX-License-Identifier: GPL-2.0
# Test sequence inside the virtual machine: loads the modules listed in /test/modules in order,
# runs every test case of every program in /test/programs in a process of its own, unloads the
# module and fails on any kernel warning logged since the load: warnings, bugs and oopses, and on a
# debugging kernel the reports of lockdep, KASAN, KFENCE, UBSAN, the atomic-sleep check, the
# hung-task detector and kmemleak (whose scan runs after the unload). Exit status 0 when all passed.
# CORVANT_TEST_FILTER (from the kernel command line) runs only the tests whose name contains one of
# its comma-separated words; CORVANT_TEST_SKIP leaves out those whose name contains one of its words.
fail=0
per_test_timeout=${CORVANT_TEST_TIMEOUT:-480}

# kmemleak, where the kernel has it: what it suspects before the module loads is not ours.
kmemleak=/sys/kernel/debug/kmemleak
mount -t debugfs debugfs /sys/kernel/debug 2>/dev/null
if [ -w $kmemleak ]; then
	echo scan >$kmemleak
	echo clear >$kmemleak
	echo "vm: kmemleak armed"
fi
if [ -r /proc/sys/kernel/hung_task_timeout_secs ]; then
	echo "vm: hung-task detection after $(cat /proc/sys/kernel/hung_task_timeout_secs) s"
fi
# From here on the kernel log holds only what happened since the load.
dmesg -c >/dev/null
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

# Whether a name contains one of the comma-separated words of the second argument.
matches() {
	for word in $(echo "$2" | tr ',' ' '); do
		case "$1" in
		*"$word"*) return 0 ;;
		esac
	done
	return 1
}

wanted() {
	if [ -n "${CORVANT_TEST_SKIP:-}" ] && matches "$1" "$CORVANT_TEST_SKIP"; then
		return 1
	fi
	[ -z "${CORVANT_TEST_FILTER:-}" ] || matches "$1" "$CORVANT_TEST_FILTER"
}

passed=0
failed=0
for prog in $(cat /test/programs); do
	program=$(basename "$prog")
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
				echo "vm: PASS $program $test (${took}s)"
			else
				failed=$((failed + 1))
				echo "vm: FAIL $program $test (exit $rc, ${took}s)"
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

if [ -w $kmemleak ]; then
	# An object counts as leaked once it has gone unreferenced for 5 s. A stale copy of a pointer
	# (on a stack, say) can hide a leak from one scan, so there are two.
	sleep 6
	echo scan >$kmemleak
	sleep 1
	echo scan >$kmemleak
	cat $kmemleak >/tmp/kmemleak
	if [ -s /tmp/kmemleak ]; then
		echo "vm: FAIL kmemleak:"
		cat /tmp/kmemleak
		fail=1
	else
		echo "vm: kmemleak found nothing"
	fi
fi
if [ -r /proc/lockdep_stats ]; then
	# Lockdep switches itself off after its first report; still on means it found nothing.
	grep 'debug_locks:' /proc/lockdep_stats | sed 's/^ */vm: lockdep /'
	if ! grep -Eq 'debug_locks: +1' /proc/lockdep_stats; then
		echo "vm: FAIL lockdep is off"
		fail=1
	fi
fi

# Every kernel line since the load: a warning, a bug report or an oops fails the run.
dmesg >/tmp/dmesg
if grep -E 'WARNING:|BUG:|kernel BUG|Oops|Call Trace|cut here|general protection|blocked for more than|UBSAN:|KASAN|KFENCE|INFO: possible|INFO: trying|suspected memory leak' \
	/tmp/dmesg; then
	echo "vm: FAIL kernel log after loading the module:"
	cat /tmp/dmesg
	fail=1
else
	echo "vm: kernel log clean since the load:"
	sed 's/^/vm:   /' /tmp/dmesg
fi
exit $fail
