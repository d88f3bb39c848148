#!/usr/bin/env perl
# Measures the test suite by mutation. Two sets of faults, each applied alone:
#  - the written catalogue, scripts/mutations: a fault's text replaces a text found once in its
#    file;
#  - mechanical mutants of the program files a change touched (those that differ from a base
#    revision, or every one with --all), one line changed each: a comparison swapped (< and <=,
#    > and >=, == and !=), a condition negated, a check removed (its condition made false), a
#    retry removed (a continue dropped), a constant off by one, a call's result ignored (the
#    call made, its test taken as passed).
# Each fault is built and tested in a copy of the source tree, in build/mutate/worker-N, several
# copies side by side; the source tree itself is never edited. A fault's tests stop at the first
# failure: killed. A fault that every test passes survived: it wants a test that kills it, or an
# entry in scripts/mutation-equivalents saying why no tree or output can tell it from the
# program (such entries are reported, never run or counted; so are the catalogue's own
# "equivalent:" entries). A catalogue fault whose text is not found once no longer applies; a
# fault that does not compile is not counted. Every fault's last outcome is kept in
# build/mutate/ledger, across runs.
#
# It uses only the modules of perl-base, which every Debian root has.
use strict;
use warnings;
use Cwd qw(getcwd);
use File::Basename qw(dirname);
use File::Path qw(make_path);
use POSIX qw(setpgid _exit);

my $Usage = <<'USAGE';
Usage: scripts/mutate.pl [--catalogue | --generated] [--all | --base REV] [--windows]
                         [--workers N] [--survivors | --resume] [--list] [PATTERN]
  --catalogue   only the written faults
  --generated   only the mechanical mutants
  --all         mutants over every program file
  --base REV    mutants over the program files changed since REV (default main)
  --windows     the Windows program's own files instead, built with the Windows preset and
                tested under Wine
  --workers N   copies built and tested side by side (default 4), each building and testing
                with its share of the machine's CPUs
  --survivors   only the faults that survived when last run
  --resume      only the faults not run yet: a pass stopped part way goes on
  --list        print the faults and the ledger's figures, run nothing
  --help        print this
  PATTERN       only the faults whose file or description matches it, as a shell pattern
                matches a part of a text
USAGE

my $Catalogue = "scripts/mutations";
my $Equivalents = "scripts/mutation-equivalents";
my $Out = "build/mutate";
my $Ledger = "$Out/ledger";

$| = 1;  # the workers' lines as they come, and no buffer copied into a worker as it forks
chdir dirname(__FILE__) . "/.." or die "the source tree: $!\n";
my $Root = getcwd();
my %Option = options(@ARGV);
my $Preset = $Option{windows} ? "windows" : "native";

sub main {
  my @faults;
  push @faults, catalogue_faults() if $Option{sets} ne "generated";
  if ($Option{sets} ne "catalogue") {
    my @targets = target_files();
    if (@targets) {
      my $equivalents = equivalent_mutants();
      push @faults, map { generated_faults($_, $equivalents) } @targets;
    }
  }
  fold_results() unless $Option{list};
  my ($listed, $equivalent, $runs) = select_faults(\@faults);
  if ($Option{list}) {
    printf "%d faults, %d of them equivalent; as last run:\n", @$listed + $equivalent,
           $equivalent;
    print_figures($listed, $equivalent);
    exit 0;
  }
  # In an order of no meaning, so that a pass stopped part way has tried every file alike.
  my @shuffled = map { $_->[1] } sort { $a->[0] <=> $b->[0] }
                 map { [scattered($_->{label}), $_] } @$runs;
  run_workers(\@shuffled);
  fold_results();
  print_figures($listed, $equivalent);
}

# --- the command line ------------------------------------------------------------------------

sub options {
  my @arguments = @_;
  my %option = (sets => "both", base => "main", all => 0, windows => 0, workers => 4,
                survivors => 0, resume => 0, list => 0, pattern => "");
  my %flag = ("--all" => "all", "--windows" => "windows", "--survivors" => "survivors",
              "--resume" => "resume", "--list" => "list");
  while (@arguments) {
    my $argument = shift @arguments;
    if ($argument eq "--help") { print $Usage; exit 0; }
    elsif ($argument eq "--catalogue") { $option{sets} = "catalogue"; }
    elsif ($argument eq "--generated") { $option{sets} = "generated"; }
    elsif ($flag{$argument}) { $option{$flag{$argument}} = 1; }
    elsif ($argument eq "--base" || $argument eq "--workers") {
      my $value = shift @arguments;
      usage_error("$argument wants a value") unless defined $value;
      $option{substr $argument, 2} = $value;
    }
    elsif ($argument =~ /^-/) { usage_error("unknown option $argument"); }
    else { $option{pattern} = $argument; }
  }
  usage_error("--workers wants a number of at least 1") unless $option{workers} =~ /^[1-9]\d*$/;
  return %option;
}

sub usage_error {
  print STDERR "$_[0]; --help gives the usage\n";
  exit 2;
}

# --- the files -------------------------------------------------------------------------------

# The regular files of the tree at TOP, by their paths from there, in byte order; its build and
# its git folders are left out.
sub tree_files {
  my ($top) = @_;
  my (@found, @pending);
  @pending = grep { $_ ne "build" && $_ ne ".git" } entries_of($top);
  while (defined(my $path = shift @pending)) {
    if (-l "$top/$path") { next; }
    elsif (-d _) { push @pending, map { "$path/$_" } entries_of("$top/$path"); }
    elsif (-f _) { push @found, $path; }
  }
  return sort @found;
}

sub entries_of {
  opendir my $directory, $_[0] or die "$_[0]: $!\n";
  return grep { $_ ne "." && $_ ne ".." } readdir $directory;
}

# The program's own files, as the preset builds them: the native build compiles all but
# platform/windows, which only the Windows preset compiles, its suite run under Wine.
sub program_files {
  my $ours = $Preset eq "windows"
           ? qr{^platform/windows/}
           : qr{^(?:driver|topology|report|platform/linux)/|^platform/platform\.h$};
  return grep { /$ours/ && /\.(?:cpp|h)$/ } tree_files(".");
}

# The program files that the mutants are made of: all, or those changed since the base
# revision, committed or not, and those git does not know yet.
sub target_files {
  return program_files() if $Option{all};
  my %changed = map { $_ => 1 }
    command_lines("git", "diff", "--name-only", $Option{base}, "--", "."),
    command_lines("git", "ls-files", "--others", "--exclude-standard");
  return grep { $changed{$_} } program_files();
}

# A command's output lines; its failure ends the run.
sub command_lines {
  open my $pipe, "-|", @_ or die "$_[0]: $!\n";
  chomp(my @lines = <$pipe>);
  close $pipe or die "'@_' failed\n";
  return @lines;
}

sub read_file {
  my ($path) = @_;
  open my $file, "<", $path or die "$path: $!\n";
  local $/;
  return scalar <$file>;
}

sub write_file {
  my ($path, $text) = @_;
  open my $file, ">", $path or die "$path: $!\n";
  print $file $text;
  close $file or die "$path: $!\n";
}

# --- the catalogue and the equivalents ---------------------------------------------------------

# The entries of a file of faults: "key: value" lines, one key a line, the first the "file";
# blank lines and "#" comments between them. Git merges the equivalents line by line: two entries
# may come out as one block, and read whole, as each begins with its file; but a line that no
# entry holds, a key twice or a key missing is refused, naming its line, so that a merge that
# mixed two entries' lines never passes for entries.
sub read_entries {
  my ($path, @keys) = @_;
  my %optional = map { /^(\w+)(\??)$/ ? ($1, $2 ne "") : () } @keys;
  my @lines = split /\n/, read_file($path);
  my (@entries, %entry, $start);
  my $close = sub {
    push @entries, checked_entry($path, $start, \%optional, {%entry}) if defined $start;
    %entry = ();
    undef $start;
  };
  for my $number (1 .. @lines) {
    my $line = $lines[$number - 1];
    $close->() if $line eq "" || $line =~ /^file:/;
    next if $line eq "" || $line =~ /^#/;
    my ($key, $value) = $line =~ /^(\w+): ?(.*)$/
      or die "$path:$number: not a line of an entry: $line\n";
    defined $start || $key eq "file" or die "$path:$number: an entry begins with its \"file\"\n";
    $start //= $number;
    exists $optional{$key} or die "$path:$number: no entry has a \"$key\"\n";
    exists $entry{$key} and die "$path:$number: a second \"$key\" in one entry\n";
    $value ne "" || $key eq "to" or die "$path:$number: an empty \"$key\"\n";
    $entry{$key} = $value;
  }
  $close->();
  return @entries;
}

sub checked_entry {
  my ($path, $start, $optional, $entry) = @_;
  for my $key (sort keys %$optional) {
    next if $optional->{$key} || exists $entry->{$key};
    die "$path:$start: an entry without its \"$key\"\n";
  }
  !defined $entry->{line} || $entry->{line} =~ /^[1-9]\d*$/
    or die "$path:$start: a line that is no line number: $entry->{line}\n";
  return $entry;
}

# A fault: its label, file, line (0: found by its text), the text it replaces, the fault's text,
# and why it is equivalent ("" for none).
sub catalogue_faults {
  my %ours = map { $_ => 1 } program_files();
  return map {
    +{label => "$_->{file}: $_->{what}", file => $_->{file}, line => 0, from => $_->{from},
     to => $_->{to}, why => $_->{equivalent} // ""}
  } grep { $ours{$_->{file}} } read_entries($Catalogue, qw(file what from to equivalent?));
}

# Why each mechanical mutant of the equivalents is one, by its file, line where the entry names
# one, and its lines as they stand and as the mutant has them.
sub equivalent_mutants {
  my %why;
  for (read_entries($Equivalents, qw(file line? from to equivalent))) {
    $why{join "\0", $_->{file}, $_->{line} // (), $_->{from}, $_->{to}} = $_->{equivalent};
  }
  return \%why;
}

# --- the mechanical mutants --------------------------------------------------------------------

my $Balanced = qr/(\((?:[^()]++|(?-1))*\))/;
my %Swapped = ("<" => "<=", "<=" => "<", ">" => ">=", ">=" => ">", "==" => "!=", "!=" => "==");

# The mechanical mutants of a file. Strings and comments are never changed; nor are preprocessor
# lines, nor the size of an array where it is declared.
sub generated_faults {
  my ($file, $equivalents) = @_;
  open my $in, "<", $file or die "$file: $!\n";
  my ($number, $inComment, @faults) = (0, 0);
  while (my $line = <$in>) {
    ++$number;
    chomp $line;
    my $code = code_of($line, \$inComment);
    next unless defined $code;
    (my $from = $line) =~ s/^\s+//;
    for (line_mutants($line, $code)) {
      my ($kind, $to) = @$_;
      (my $trimmed = $to) =~ s/^\s+//;
      my $why = $equivalents->{"$file\0$number\0$from\0$trimmed"} //
                $equivalents->{"$file\0$from\0$trimmed"} // "";
      push @faults, {label => "$file:$number: $kind: $trimmed", file => $file, line => $number,
                     from => $line, to => $to, why => $why};
    }
  }
  return @faults;
}

# A mask of the line: strings, characters and comments blanked, the rest as it is; undef for a
# line of no code, or of the preprocessor. INCOMMENT holds whether a comment is left open.
sub code_of {
  my ($line, $inComment) = @_;
  (my $code = $line) =~ s/"(?:[^"\\]|\\.)*"/"\x01" x length($&)/ge;
  $code =~ s/'(?:[^'\\]|\\.)+'/"\x01" x length($&)/ge;
  $code =~ s{//.*}{" " x length($&)}e;
  if ($$inComment) {
    return undef unless $code =~ m{\*/};
    substr($code, 0, $+[0]) = " " x $+[0];
    $$inComment = 0;
  }
  $code =~ s{/\*.*?\*/}{" " x length($&)}ge;
  if ($code =~ m{/\*}) {
    substr($code, $-[0]) = " " x (length($code) - $-[0]);
    $$inComment = 1;
  }
  return $code =~ /^\s*#/ || $code !~ /\S/ ? undef : $code;
}

# The mutants of one line, each [kind, the line as the mutant has it], found in its code. A
# comparison is an operator with a space on each side, as the code is formatted, which no
# template bracket has.
sub line_mutants {
  my ($line, $code) = @_;
  my @mutants;
  my $at = sub {
    my ($start, $length, $text, $kind) = @_;
    my $mutant = $line;
    substr($mutant, $start, $length) = $text;
    push @mutants, [$kind, $mutant];
  };
  while ($code =~ / (<=|>=|==|!=|<|>) /g) {
    $at->($-[1], length $1, $Swapped{$1}, "comparison swapped");
  }
  while ($code =~ /\b(if|while) $Balanced/g) {
    my ($keyword, $start, $length) = ($1, $-[2], length $2);
    my $condition = substr($line, $start + 1, $length - 2);
    $at->($start, $length, "(!($condition))", "condition negated");
    $at->($start, $length, "(false)", "check removed") if $keyword eq "if";
    my ($negated, $call) = $condition =~ /^(!?)((?:[\w:]+(?:\.|->))*[\w:]+$Balanced)$/;
    if (defined $call && $call !~ /^(?:static_cast|reinterpret_cast)\b/) {
      $at->($start, $length, "((static_cast<void>($call), " . ($negated ? "false" : "true") . "))",
            "result ignored");
    }
  }
  while ($code =~ /\bcontinue;/g) {
    $at->($-[0], length "continue;", ";", "retry removed");
  }
  while ($code =~ /(?<![\w.])(0[xX][0-9a-fA-F]+|\d+)([uUlL]*)(?![\w.])/g) {
    my ($start, $length, $literal, $end) = ($-[1], length $1, $1, $+[0]);
    next if substr($code, $end) =~ /^\]\s*(?:[;={]|$)/;  # a buffer one larger holds the same
    $at->($start, $length, ($literal =~ /^0[xX]/ ? hex $literal : $literal) + 1,
          "constant off by one");
  }
  return @mutants;
}

# --- the ledger --------------------------------------------------------------------------------

# The ledger's lines, "outcome<TAB>label" each, the last of a label its last outcome.
sub ledger_lines {
  return () unless -e $Ledger;
  return split /\n/, read_file($Ledger);
}

# Folds each worker's results into the ledger: when a run ends, or when the next one starts
# after a run was stopped.
sub fold_results {
  make_path($Out);
  my @files = glob "$Out/worker-*/results";
  my (%new, @order);
  for my $result (map { split /\n/, read_file($_) } @files) {
    my ($outcome, $label) = split /\t/, $result, 2;
    next unless defined $label;
    push @order, $label unless exists $new{$label};
    $new{$label} = $outcome;
  }
  my @kept = grep { my (undef, $label) = split /\t/, $_, 2; !exists $new{$label // ""} }
             ledger_lines();
  write_file("$Ledger.new", join "", map { "$_\n" } @kept, map { "$new{$_}\t$_" } @order);
  rename "$Ledger.new", $Ledger or die "$Ledger: $!\n";
  unlink @files;
}

# The figures of every fault listed, by its last outcome, whichever run it came from.
sub print_figures {
  my ($listed, $equivalent) = @_;
  my (%last, %count, @survivors);
  for (ledger_lines()) {
    my ($outcome, $label) = split /\t/, $_, 2;
    $last{$label} = $outcome if defined $label;
  }
  for my $label (@$listed) {
    my $outcome = $last{$label} // "not run";
    $outcome =~ s/^killed.*/killed/;
    $count{$outcome}++;
    push @survivors, $label if $outcome eq "SURVIVED";
  }
  my ($killed, $survived) = map { $count{$_} // 0 } "killed", "SURVIVED";
  printf "\n%d killed, %d survived of %d faults (%d equivalent, %d no longer applying, "
       . "%d not building, %d not run yet)\n", $killed, $survived, $killed + $survived,
         $equivalent, map { $count{$_} // 0 } "stale", "no build", "not run";
  printf "mutation score: %d%%\n", 100 * $killed / ($killed + $survived) if $killed + $survived;
  print "survived: $_\n" for @survivors;
}

# --- the faults to run -------------------------------------------------------------------------

# Reports the equivalent faults (and, listing, the others), and returns the labels of those
# listed but not equivalent, the count of the equivalent, and the faults to run.
sub select_faults {
  my ($faults) = @_;
  my $pattern = pattern_regex($Option{pattern});
  my (%ledger, %done, @listed, @runs);
  for (ledger_lines()) {
    $ledger{$_} = 1;
    my ($outcome, $label) = split /\t/, $_, 2;
    $done{$label // $outcome} = 1;
  }
  my $equivalent = 0;
  for my $fault (@$faults) {
    my $label = $fault->{label};
    next unless $label =~ $pattern;
    next if $Option{survivors} && !$ledger{"SURVIVED\t$label"};
    if ($fault->{why} ne "") {
      print "equivalent  $label ($fault->{why})\n";
      $equivalent++;
      next;
    }
    push @listed, $label;
    if ($Option{list}) { print "fault       $label\n"; next; }
    push @runs, $fault unless $Option{resume} && $done{$label};
  }
  return (\@listed, $equivalent, \@runs);
}

# A shell pattern as a regular expression that finds it in a text: "*" any text, "?" any
# character, "[...]" one of a set ("[!...]" one of none), "\" the character after it as it is.
sub pattern_regex {
  my ($pattern) = @_;
  my $regex = "";
  while ($pattern ne "") {
    if ($pattern =~ s/^\*//) { $regex .= ".*"; }
    elsif ($pattern =~ s/^\?//) { $regex .= "."; }
    elsif ($pattern =~ s/^\[([!^]?)(\]?[^\]]*)\]//) {
      $regex .= "[" . ($1 ? "^" : "") . ($2 =~ s/([\\\[\]^])/\\$1/gr) . "]";
    }
    elsif ($pattern =~ s/^\\(.)//s || $pattern =~ s/^(.)//s) { $regex .= quotemeta $1; }
  }
  return qr/$regex/s;
}

# A number of no meaning for a text, the same on every machine and run (32-bit FNV-1a).
sub scattered {
  my $hash = 2166136261;
  $hash = (($hash ^ $_) * 16777619) & 0xFFFFFFFF for unpack "C*", $_[0];
  return $hash;
}

# --- the workers -------------------------------------------------------------------------------

# Runs the faults in the workers side by side; a stop (INT or TERM) stops them all, and the next
# run takes in what they did.
sub run_workers {
  my ($runs) = @_;
  my $cpus = (command_lines("nproc"))[0];
  my $jobs = int($cpus / $Option{workers}) || 1;
  my @pids;
  for my $number (1 .. $Option{workers}) {
    my $pid = fork // die "fork: $!\n";
    if ($pid == 0) {
      setpgid(0, 0);  # its own group, so that a stop reaches the commands it runs
      my $done = eval { worker($number, $jobs, $runs); 1 };
      print STDERR $@ unless $done;
      _exit($done ? 0 : 1);
    }
    setpgid($pid, $pid);  # here too, so that the group is there before any stop is sent to it
    push @pids, $pid;
  }
  my $stopped = 0;
  local $SIG{INT} = local $SIG{TERM} = sub { $stopped = 1; kill "TERM", map { -$_ } @pids; };
  my $failed = 0;
  for (@pids) { waitpid $_, 0; $failed ||= $? != 0; }
  die "stopped: the next run takes in the outcomes so far; --resume goes on\n" if $stopped;
  die "a worker failed: see $Out/worker-*/*.log\n" if $failed;
}

# One worker: its own copy and build; takes every workers-th fault, from the NUMBER-th on.
sub worker {
  my ($number, $jobs, $runs) = @_;
  my $home = "$Root/$Out/worker-$number";
  my $build = "$home/build-$Preset";
  sync_copy("$home/src");
  open my $results, ">", "$home/results" or die "$home/results: $!\n";
  $results->autoflush(1);
  # the copy is no checkout, and must not be taken for part of the one it sits in
  $ENV{GIT_CEILING_DIRECTORIES} = "$Root/$Out";
  chdir "$home/src" or die "$home/src: $!\n";
  start_wine("$home/src") if $Preset eq "windows";
  # the faults may leave a parameter unused: warnings are not errors here
  logged(">", "$home/configure.log", "cmake", "--preset", $Preset, "-B", $build,
         "-DCMAKE_COMPILE_WARNING_AS_ERROR=OFF")
    or die "worker $number: the copy does not configure, see $home/configure.log\n";
  logged(">", "$home/build.log", "cmake", "--build", $build, "--parallel", $jobs)
    or die "worker $number: the unchanged copy does not build, see $home/build.log\n";
  # The copy as it is must pass, or every fault would look killed; its run also times the tests.
  my @ctest = ("ctest", "--test-dir", $build, "--parallel", $jobs);
  logged(">", "$home/baseline.log", @ctest, "--timeout", 60) ||
    logged(">>", "$home/baseline.log", @ctest, "--timeout", 60, "--rerun-failed")
    or die "worker $number: the unchanged copy fails its tests, see $home/baseline.log\n";
  my $slow = slow_tests($build);
  my $index = 0;
  for my $fault (@$runs) {
    next unless $index++ % $Option{workers} == $number - 1;
    my $outcome = outcome($fault, $home, $build, $jobs, $slow);
    print "$outcome\t$fault->{label}\n";
    print $results "$outcome\t$fault->{label}\n";
  }
  stop_wine() if $Preset eq "windows";
}

# A fault's outcome: applied to the copy, built and tested, the copy put back as it was.
sub outcome {
  my ($fault, $home, $build, $jobs, $slow) = @_;
  my $original = -f $fault->{file} ? read_file($fault->{file}) : undef;
  return "stale" unless defined $original && apply($fault, $original);
  # The quick tests first, the others only when they all pass: most faults die in the first set.
  my @ctest = ("ctest", "--test-dir", $build, "--parallel", $jobs, "--stop-on-failure",
               "--timeout", 30);
  my $log = "$home/mutant-tests.log";
  my $outcome;
  if (!logged(">", "$home/mutant-build.log", "cmake", "--build", $build, "--parallel", $jobs)) {
    $outcome = "no build";
  } elsif (logged(">", $log, @ctest, "-E", $slow // "^\$") &&
           (!defined $slow || logged(">>", $log, @ctest, "-R", $slow))) {
    $outcome = "SURVIVED";
  } else {
    $outcome = "killed " . first_failure($log);
  }
  write_file($fault->{file}, $original);
  return $outcome;
}

# Applies a fault to the text of its file in the copy: by its text, found once ("\n" in it a line
# break), or by its line, which must read as it did. False when it no longer applies.
sub apply {
  my ($fault, $text) = @_;
  if ($fault->{line} == 0) {
    my ($from, $to) = map { s/\\n/\n/gr } $fault->{from}, $fault->{to};
    my $found = () = $text =~ /\Q$from\E/g;
    return 0 unless $found == 1;
    $text =~ s/\Q$from\E/$to/;
  } else {
    my @lines = split /^/, $text;
    my $at = $fault->{line} - 1;
    return 0 unless $at < @lines && $lines[$at] =~ s/\n\z//r eq $fault->{from};
    $lines[$at] = "$fault->{to}\n";
    $text = join "", @lines;
  }
  write_file($fault->{file}, $text);
  return 1;
}

# The name of the test that failed first in a log of ctest, or the line that says it failed.
sub first_failure {
  my ($line) = grep { /\*\*\*(Failed|Timeout)|Exception/ } split /\n/, read_file($_[0]);
  return "" unless defined $line;
  return $line =~ s{^ *[0-9]+/[0-9]+ Test +#[0-9]+: ([^ ]+).*}{$1}r;
}

# The tests that took half a second or more in the last run, as a regular expression of ctest's;
# undef for none.
sub slow_tests {
  my @names;
  for (split /\n/, read_file("$_[0]/Testing/Temporary/CTestCostData.txt")) {
    my @fields = split " ";
    push @names, "^" . ($fields[0] =~ s/\./\\./gr) . "\$"
      if @fields == 3 && $fields[2] =~ /^[0-9.]+(?:e[-+]?[0-9]+)?$/i && $fields[2] >= 0.5;
  }
  return @names ? join("|", @names) : undef;
}

# Runs a command with its output and errors to a log, written anew (">") or added to (">>");
# true when it succeeds.
sub logged {
  my ($mode, $log, @command) = @_;
  my $pid = fork // die "fork: $!\n";
  if ($pid == 0) {
    open STDOUT, $mode, $log and open STDERR, ">&", \*STDOUT and exec { $command[0] } @command;
    print STDERR "$command[0]: $!\n";
    _exit(127);
  }
  waitpid $pid, 0;
  return $? == 0;
}

# The Wine prefix that the Windows preset's emulator names, made ready before the tests run side
# by side.
sub start_wine {
  my ($copy) = @_;
  $ENV{WINEPREFIX} = "$copy/build/windows/wineprefix";
  system("scripts/wine.sh", $ENV{WINEPREFIX}) == 0
    or die "scripts/wine.sh could not make $ENV{WINEPREFIX} ready\n";
}

# Ends the Wine processes of the worker's prefix, which outlive the programs they ran.
sub stop_wine {
  delete local $ENV{TMPDIR};
  logged(">", "/dev/null", "/usr/lib/wine/wineserver", "-k");
}

# Brings a worker's copy to the source tree as it is, keeping its build: a file is written only
# where it differs, so its time is newer than what was built from it, as it must be also where a
# run was stopped with a fault still applied.
sub sync_copy {
  my ($copy) = @_;
  make_path($copy);
  my %source = map { $_ => 1 } tree_files($Root);
  for my $path (sort keys %source) {
    my $text = read_file("$Root/$path");
    next if -f "$copy/$path" && read_file("$copy/$path") eq $text;
    make_path(dirname("$copy/$path"));
    write_file("$copy/$path", $text);
    chmod((stat "$Root/$path")[2] & oct(7777), "$copy/$path");
  }
  unlink map { "$copy/$_" } grep { !$source{$_} } tree_files($copy);
}

eval { main(); 1 } or do { print STDERR $@; exit 1 };
