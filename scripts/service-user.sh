#!/usr/bin/env bash
# What root does as the service's user trelmar, or to its processes, leaving nothing of root's to a process of that
# user (which may have been made to run code of its own: the engine serves a network port). As root:
#
#   scripts/service-user.sh [--user NAME] run [--seconds N] [--input] COMMAND [ARGUMENT...]
#   scripts/service-user.sh [--user NAME] end
#
# run: runs the command as the user, with the user's groups, from / and with none of the caller's environment
# (PATH=/usr/bin:/bin, LC_ALL=C), without new privileges, in a session of its own (no terminal to take over and type
# into root's shell with), in a PID namespace of its own that ends with it (nothing that it starts outlives it), for at
# most N seconds (60 by default): then it is killed, status 137. It has no descriptor of root's: its input is
# /dev/null, or with --input what root reads from its own input, through a pipe; its output and errors go through pipes
# that root copies out: output that goes to a regular file as the command writes it, any other (a terminal, a pipe,
# cron's mail) escaped (as cat -v escapes: control characters and every byte outside ASCII, bidirectional and
# zero-width characters among them) and each line marked with the user's name, as its errors. Only root waits on the
# command, and nothing of the user can stop that. The exit status is the command's. Cron's PATH is enough for it.
#
# end: ends every process and thread of the user: 0 once none is left, 1 (naming each thread left) if some still run
# after 10 s.
set -euo pipefail

usage() {
    echo "usage: scripts/service-user.sh [--user NAME] run [--seconds N] [--input] COMMAND [ARGUMENT...]" >&2
    echo "       scripts/service-user.sh [--user NAME] end" >&2
    exit 2
}
user=trelmar
if [[ ${1:-} == --user ]]; then
    (($# >= 2)) || usage
    user=$2
    shift 2
fi
(($#)) || usage
((EUID == 0)) || { echo "service-user.sh: run it as root" >&2; exit 1; }
if ! uid=$(id -u "$user" 2>/dev/null) || ! gid=$(id -g "$user"); then
    echo "service-user.sh: no user $user" >&2
    exit 1
fi
# kill(-1) from uid 0 would end every process of the machine.
((uid != 0)) || { echo "service-user.sh: $user is root" >&2; exit 1; }

# The live threads of the user's processes (by any of their user ids; a process whose first thread has ended counts by
# the threads it still runs), each "pid/tid (name, state)" with the name escaped, one a line.
# shellcheck disable=SC2016 # perl's
left_program='
sub escaped { my $text = shift; $text =~ s/([^\x20-\x7e])/sprintf("\\x%02x", ord $1)/ge; return $text }
sub left {
    my ($uid) = @_;
    my @left;
    opendir(my $proc, "/proc") or die "service-user.sh: /proc cannot be read: $!\n";
    for my $pid (grep { /^\d+$/ } readdir $proc) {
        opendir(my $tasks, "/proc/$pid/task") or next;
        for my $tid (grep { /^\d+$/ } readdir $tasks) {
            open(my $status, "<", "/proc/$pid/task/$tid/status") or next;
            my ($name, $state, @ids) = ("", "");
            while (<$status>) {
                $name = $1 if /^Name:\t(.*)$/;
                $state = $1 if /^State:\s*(\S)/;
                @ids = split(" ", $1) if /^Uid:\s*(.*)$/;
            }
            push @left, "$pid/$tid (" . escaped($name) . ", $state)"
                if $state ne "Z" && $state ne "X" && grep { $_ == $uid } @ids;
        }
    }
    return @left;
}
'

# end: root sends every process of the user SIGKILL at once, with kill(-1) from a process of its own that runs with the
# user's effective uid (by which kill(-1) reaches the user's processes), a real uid that no process has and root's
# saved uid: no process of the user may signal it, stop it or trace it (the user's uid is neither its real nor its
# saved one), and a fork meanwhile fails. A thread group whose first
# thread has ended is reached through it all the same. Once it was sent, no process of the user can start another, and
# root looks in /proc for what is still alive: it sends it again until no live thread of the user is left, for at most
# 10 s.
# shellcheck disable=SC2016 # perl's
end_program=$left_program'
use POSIX ();
my ($uid, $gid) = map { $_ + 0 } @ARGV;
my $stranger = 2147483646;
$stranger-- while left($stranger);
my $deadline = time + 10;
for (;;) {
    my $child = fork;
    die "service-user.sh: fork: $!\n" unless defined $child;
    if (!$child) {
        $( = $gid;
        $) = "$gid $gid";
        $< = $stranger;
        $> = $uid;
        POSIX::_exit(2) unless $< == $stranger && $> == $uid;
        kill("KILL", -1);
        POSIX::_exit(0);
    }
    waitpid($child, 0);
    select(undef, undef, undef, 0.05);
    my @left = left($uid);
    exit 0 unless @left;
    if (time >= $deadline) {
        print STDERR "service-user.sh: threads of the user still run after 10 s: ", join(" ", @left), "\n";
        exit 1;
    }
}
'
end() {
    env -i perl -e "$end_program" "$uid" "$gid" ||
        { echo "service-user.sh: processes of the user $user still run (above)" >&2; return 1; }
}

# run: root starts the step with no descriptor but its input and its output: input /dev/null, or with --input a pipe
# that root copies its own input into; output and errors pipes that root copies out, the output as it came where it
# goes to a regular file, all else escaped as cat -v escapes it, each line marked with the user's name. Root copies
# until the step has ended, then what the pipes hold at that moment and no more (a process that the step gave one of
# them to may write on meanwhile: root reads nothing once the pipes hold nothing at once, after a second at most). The
# exit status is the step's (128 and the signal for one killed).
# shellcheck disable=SC2016 # perl's
run_program='
use POSIX ();
use Time::HiRes ();
my ($mark, $input, @command) = @ARGV;
my $raw = -f STDOUT;
pipe(my $out_r, my $out_w) or die "service-user.sh: pipe: $!\n";
pipe(my $err_r, my $err_w) or die "service-user.sh: pipe: $!\n";
my ($in_r, $in_w);
if ($input) { pipe($in_r, $in_w) or die "service-user.sh: pipe: $!\n" }
my $step = fork;
die "service-user.sh: fork: $!\n" unless defined $step;
if (!$step) {
    if ($input) { POSIX::dup2(fileno $in_r, 0) } else { open(STDIN, "<", "/dev/null") or POSIX::_exit(126) }
    POSIX::dup2(fileno $out_w, 1);
    POSIX::dup2(fileno($raw ? $err_w : $out_w), 2);
    opendir(my $fds, "/proc/self/fd") or POSIX::_exit(126);
    my @open = grep { /^\d+$/ && $_ > 2 } readdir $fds;
    closedir $fds;
    POSIX::close($_) for @open;
    exec { $command[0] } @command;
    POSIX::_exit(127);
}
close $out_w;
close $err_w;
my $feeder;
if ($input) {
    close $in_r;
    $feeder = fork;
    if (defined $feeder && !$feeder) {
        $SIG{PIPE} = "DEFAULT";
        while (my $got = sysread(STDIN, my $bytes, 65536)) {
            for (my $at = 0; $at < $got;) { my $put = syswrite($in_w, $bytes, $got - $at, $at) or POSIX::_exit(0); $at += $put }
        }
        POSIX::_exit(0);
    }
    close $in_w;
}
my %begun = (fileno($out_r) => 1, fileno($err_r) => 1);
sub shown {
    my $byte = shift;
    return "M-" . shown($byte - 128) if $byte >= 128;
    return $byte < 32 ? "^" . chr($byte + 64) : $byte == 127 ? "^?" : chr $byte;
}
sub escaped {
    my $text = shift;
    $text =~ s/([^\t\n\x20-\x7e])/shown(ord $1)/ge;
    return $text;
}
sub put {
    my ($handle, $text) = @_;
    for (my $at = 0; $at < length $text;) { my $put = syswrite($handle, $text, length($text) - $at, $at); last unless $put; $at += $put }
}
sub emit {
    my ($fd, $bytes) = @_;
    my $to = $fd == fileno($out_r) ? \*STDOUT : \*STDERR;
    return put($to, $bytes) if $raw && $fd == fileno($out_r);
    my $text = "";
    for my $line (split /(?<=\n)/, escaped($bytes)) {
        $text .= $mark if $begun{$fd};
        $text .= $line;
        $begun{$fd} = $line =~ /\n$/ ? 1 : 0;
    }
    put($to, $text);
}
my %open = (fileno($out_r) => $out_r, fileno($err_r) => $err_r);
my ($status, $ended);
while (%open) {
    if (!defined $status && waitpid($step, POSIX::WNOHANG()) == $step) { $status = $?; $ended = Time::HiRes::time() }
    last if defined $ended && Time::HiRes::time() - $ended > 1;
    my $wanted = "";
    vec($wanted, $_, 1) = 1 for keys %open;
    my $ready = select(my $readable = $wanted, undef, undef, defined $ended ? 0 : 0.1);
    last if defined $ended && $ready == 0;
    next if $ready <= 0;
    for my $fd (keys %open) {
        next unless vec($readable, $fd, 1);
        my $got = sysread($open{$fd}, my $bytes, 65536);
        if ($got) { emit($fd, $bytes) } else { delete $open{$fd} }
    }
}
if (!defined $status) { waitpid($step, 0); $status = $? }
if ($feeder) { kill("KILL", $feeder); waitpid($feeder, 0) }
exit($status & 127 ? 128 + ($status & 127) : $status >> 8);
'
run() {
    local seconds=60 input=""
    for _ in 1 2; do
        case ${1:-} in
        --seconds) [[ ${2:-} =~ ^[1-9][0-9]*$ ]] || usage; seconds=$2; shift 2 ;;
        --input) input=1; shift ;;
        esac
    done
    (($#)) || usage
    # timeout is the first process of the namespace: once it ends, so does every process in it.
    env -i PATH=/usr/bin:/bin LC_ALL=C perl -e "$run_program" "$user| " "$input" \
        env -i -C / PATH=/usr/bin:/bin LC_ALL=C setsid unshare --pid --fork --kill-child timeout -s KILL "$seconds" \
        setpriv --reuid="$uid" --regid="$gid" --init-groups --no-new-privs -- "$@"
}

case $1 in
run) shift && run "$@" ;;
end) (($# == 1)) || usage && end ;;
*) usage ;;
esac
