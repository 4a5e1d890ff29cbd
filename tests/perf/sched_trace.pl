#!/usr/bin/perl

# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# Samples the scheduler statistics of every thread of the given processes
# (/proc/PID/task/TID/schedstat: time on the CPU, time waiting on a run
# queue) every INTERVAL milliseconds, and writes one line per thread and
# sample in which the thread waited runnable for WAIT ms or more since the
# previous sample:
#   WALLCLOCK PID TID NAME waited_ms=N ran_ms=N
# The lines show when a thread that had work could not get a processor, and
# for how long. Runs until every process has ended or it gets SIGTERM.
#
# Usage: sched_trace.pl INTERVAL_MS WAIT_MS PID... > trace.txt
use strict;
use warnings;
use Time::HiRes qw(time sleep);

my ($interval, $wait, @pids) = @ARGV;
die "usage: sched_trace.pl INTERVAL_MS WAIT_MS PID...\n" unless defined $wait && @pids;
$| = 1;
my %last;    # "pid/tid" => [run_ns, wait_ns]
my $running = 1;
$SIG{TERM} = sub { $running = 0 };
while ($running) {
    my $now = time;
    my $alive = 0;
    for my $pid (@pids) {
        opendir(my $dir, "/proc/$pid/task") or next;
        $alive++;
        for my $tid (grep { /^\d+$/ } readdir $dir) {
            open(my $s, '<', "/proc/$pid/task/$tid/schedstat") or next;
            my ($run, $waited) = split ' ', scalar <$s>;
            close $s;
            my $key = "$pid/$tid";
            if (my $prev = $last{$key}) {
                my $w = ($waited - $prev->[1]) / 1e6;
                if ($w >= $wait) {
                    my $name = '?';
                    if (open(my $c, '<', "/proc/$pid/task/$tid/comm")) {
                        chomp($name = <$c>);
                        close $c;
                    }
                    printf "%.3f %d %d %s waited_ms=%.1f ran_ms=%.1f\n", $now, $pid, $tid, $name, $w,
                        ($run - $prev->[0]) / 1e6;
                }
            }
            $last{$key} = [$run, $waited];
        }
        closedir $dir;
    }
    last unless $alive;
    sleep($interval / 1000);
}
