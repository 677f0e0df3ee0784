#!/usr/bin/env bash
# Protocol fuzz over the real binary for a given time: random and mutated
# command lines, go/stop/ponderhit/position storms, option and network
# changes between and during searches, perft, 1 to 8 threads. Sanitizer
# options are only made strict (halt on the first report), never relaxed.
# Prints lines sent, gos and bestmoves, crashes, sanitizer reports, answers
# to "isready" slower than 10 s and hangs (none within 120 s); exits non-zero
# on a crash, a sanitizer report, a hang or a session whose bestmoves do not
# match its gos.
# Usage: bench/protocol_fuzz.sh [seconds] [build dirs, comma-separated] [workers] [seed]
# (defaults: 60, build-asan, 2, the current time).
source "$(dirname "$0")/../scripts/usage.sh" "$@"
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds=${1:-60}
builds=${2:-build-asan}
workers=${3:-2}
seed=${4:-$(date +%s)}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
exec python3 - "$root" "$seconds" "$builds" "$workers" "$seed" <<'PY'
import os, queue, random, shutil, subprocess, sys, tempfile, threading, time

root, seconds, builds, workers, seed = sys.argv[1], float(sys.argv[2]), sys.argv[3].split(','), int(sys.argv[4]), int(sys.argv[5])
engines = [os.path.join(root, b, 'ostrevan') if not os.path.isabs(b) else os.path.join(b, 'ostrevan') for b in builds]
for e in engines:
    if not os.access(e, os.X_OK):
        sys.exit('no engine at ' + e)

LateSeconds = 110 # Beyond the first 10 s without "readyok"
SanitizerMarks = ('ERROR: AddressSanitizer', 'ERROR: LeakSanitizer', 'WARNING: ThreadSanitizer',
                  'ThreadSanitizer:', 'runtime error:', 'ERROR: UndefinedBehaviorSanitizer')

FENS = [
    'rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1',
    'r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 10',
    'rnbqkbnr/ppp1pppp/8/8/3pP3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 3',
    '8/8/8/KPp4r/8/8/8/7k w - c6 0 2',
    '8/3p4/8/R3P2k/8/8/8/K7 b - - 0 1',
    '8/P6k/8/8/8/8/8/K7 w - - 0 1',
    '4k3/8/8/8/8/8/8/5K1R w K - 0 1',
    '6k1/5ppp/8/8/8/8/5PPP/3R2K1 w - - 0 1',
    '7k/8/8/8/8/8/8/K7 w - - 0 1',
    'k7/8/1Q6/8/8/8/8/7K b - - 0 1',
    'bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9',
]
MOVES = ['e2e4', 'e7e5', 'g1f3', 'b8c6', 'e1g1', 'd2d4', 'd7d5', 'c2c4', 'xx', 'a7a8q', 'b5c6', 'e8g8', 'h1g1']

class Stats:
    def __init__(self):
        self.lock = threading.Lock()
        self.lines = self.gos = self.bestmoves = self.sessions = 0
        self.crashes = self.sanitizer = self.hangs = self.mismatch = self.late = 0
        self.notes = []
    def add(self, **kw):
        with self.lock:
            for k, v in kw.items():
                setattr(self, k, getattr(self, k) + v)
    def note(self, text):
        with self.lock:
            if len(self.notes) < 20:
                self.notes.append(text)

stats = Stats()

def mutate(rng, text):
    chars = 'pnbrqkPNBRQK12345678/ -wbKQkqabcdefgh09x'
    for _ in range(1 + rng.randrange(4)):
        if not text:
            break
        i = rng.randrange(len(text))
        k = rng.randrange(5)
        if k == 0: text = text[:i] + rng.choice(chars) + text[i + 1:]
        elif k == 1: text = text[:i] + text[i + 1:]
        elif k == 2: text = text[:i] + rng.choice(chars) + text[i:]
        elif k == 3: text = text[:i]
        else: text = text[:i] + text[i:i + rng.randrange(12)] + text[i:]
    return text

def position(rng):
    fen = rng.choice(FENS)
    if rng.random() < 0.3:
        fen = mutate(rng, fen)
    head = 'position startpos' if rng.random() < 0.3 else 'position fen ' + fen
    if rng.random() < 0.5:
        head += ' moves ' + ' '.join(rng.choice(MOVES) for _ in range(rng.randrange(6)))
    return head

def go(rng):
    """A go line and whether it is a perft (which prints no bestmove)."""
    k = rng.randrange(12)
    if k == 0: return 'go perft %d' % rng.randrange(1, 5), True
    if k == 1: return 'go perft 30', True
    if k == 2: return 'go infinite', False
    if k == 3: return 'go ponder wtime %d btime %d' % (rng.randrange(50, 3000), rng.randrange(50, 3000)), False
    if k == 4: return 'go depth %d' % rng.randrange(-5, 7), False
    if k == 5: return 'go movetime %d' % rng.randrange(-10, 200), False
    if k == 6: return 'go nodes %d' % rng.randrange(1, 20000), False
    if k == 7: return 'go mate %d' % rng.choice([1, 2, 2000000000, -3]), False
    if k == 8: return 'go wtime %d btime %d winc %d binc %d' % tuple(rng.choice([-100, 0, 5, 30, 300, 9223372036854775807]) for _ in range(4)), False
    if k == 9: return 'go wtime %d btime %d movestogo %d' % (rng.randrange(10, 1000), rng.randrange(10, 1000), rng.randrange(-2, 60)), False
    if k == 10: return 'go', False
    return 'go searchmoves e2e4 d2d4 depth 3', False

def setoption(rng, tmp):
    k = rng.randrange(14)
    if k == 0: return 'setoption name Threads value %d' % rng.randrange(1, 9)
    if k == 1: return 'setoption name Hash value %d' % rng.choice([1, 4, 16, 64, 33554432])
    if k == 2: return 'setoption name Use NNUE value %s' % rng.choice(['true', 'false'])
    if k == 3: return 'setoption name EvalFile value %s' % rng.choice(
        ['nn-8a08400ed089.nnue', os.path.join(tmp, 'net.nnue'), os.path.join(tmp, 'missing.nnue'),
         os.path.join(tmp, 'cut.nnue'), '/dev/zero', tmp])
    if k == 4: return 'setoption name MultiPV value %d' % rng.randrange(1, 5)
    if k == 5: return 'setoption name Move Overhead value %d' % rng.choice([0, 10, 100, 5000])
    if k == 6: return 'setoption name Full depth threads value %d' % rng.randrange(0, 9)
    if k == 7: return 'setoption name Debug Log File value %s' % rng.choice(['/nonexistent/dir/x.log', os.path.join(tmp, 'io.log')])
    if k == 8: return 'setoption name Clear Hash'
    if k == 9: return 'setoption name UCI_Chess960 value %s' % rng.choice(['true', 'false'])
    if k == 10: return 'setoption name UCI_LimitStrength value %s' % rng.choice(['true', 'false'])
    if k == 11: return 'setoption name Ponder value %s' % rng.choice(['true', 'false'])
    if k == 12: return 'setoption name Slow Mover value %d' % rng.randrange(10, 1000)
    return 'setoption name Opening variety value %d' % rng.randrange(0, 41)

def command(rng, tmp):
    """One line and whether it is a go that must give one bestmove."""
    k = rng.randrange(20)
    if k < 4: return position(rng), False
    if k < 8:
        line, perft = go(rng)
        return line, not perft
    if k < 10: return rng.choice(['stop', 'ponderhit', 'isready']), False
    if k < 12: return setoption(rng, tmp), False
    if k == 12: return rng.choice(['eval', 'd', 'flip', 'ucinewgame', 'uci', 'compiler']), False
    if k == 13: return 'export_net ' + os.path.join(tmp, 'out.nnue'), False
    if k == 14: return 'bench 16 %d %d current depth' % (rng.randrange(1, 4), rng.randrange(1, 6)), False
    # Random and mutated lines, never a "go" (its bestmove count would be unknown)
    line = mutate(rng, rng.choice([position(rng), setoption(rng, tmp), 'd', 'stop', 'eval', 'flip']))
    if rng.random() < 0.3:
        line = ''.join(chr(rng.randrange(32, 127)) for _ in range(rng.randrange(40)))
    if line.lstrip().startswith('go') or line.lstrip().startswith('bench') or line.lstrip().startswith('quit'):
        line = '# ' + line
    return line, False

class Engine:
    def __init__(self, path, cwd):
        self.p = subprocess.Popen([path], cwd=cwd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True, bufsize=1)
        self.q = queue.Queue()
        self.err = []
        threading.Thread(target=self.pump, args=(self.p.stdout, self.q), daemon=True).start()
        threading.Thread(target=self.pump_err, daemon=True).start()
    def pump(self, stream, q):
        for line in stream:
            q.put(line.rstrip('\n'))
        q.put(None)
    def pump_err(self):
        for line in self.p.stderr:
            self.err.append(line)
    def send(self, line):
        try:
            self.p.stdin.write(line + '\n')
            self.p.stdin.flush()
            return True
        except (BrokenPipeError, OSError):
            return False
    def read_until(self, word, timeout, seen):
        end = time.time() + timeout
        while True:
            try:
                line = self.q.get(timeout=max(0.01, end - time.time()))
            except queue.Empty:
                return False
            if line is None:
                return False
            seen.append(line)
            if line == word:
                return True

def where(pid):
    """The threads' stacks of a stuck engine, saved to a file, when gdb is at hand."""
    if not shutil.which('gdb'):
        return ''
    path = '/tmp/ostrevan-fuzz-stuck-%d.txt' % pid
    with open(path, 'w') as f:
        subprocess.run(['gdb', '-p', str(pid), '-batch', '-ex', 'thread apply all bt 16'],
                       stdout=f, stderr=subprocess.DEVNULL, timeout=120)
    return ' (stacks in %s)' % path

def session(engine, rng, tmp):
    e = Engine(engine, tmp)
    seen, gos, sent, ok, allsent = [], 0, 0, True, []
    for cmd in ['uci', 'setoption name Threads value %d' % rng.randrange(1, 9)]:
        e.send(cmd); sent += 1
    for _ in range(rng.randrange(20, 120)):
        burst = []
        for _ in range(rng.randrange(1, 12)):  # Storms: many lines without waiting
            line, counts = command(rng, tmp)
            if line.startswith('bench'):
                # The benchmark runs on the command thread with the options in
                # force: a limited strength, several lines or a network file
                # that fails at every switch to the network would make it long
                for o in ('UCI_LimitStrength value false', 'MultiPV value 1', 'EvalFile value nn-8a08400ed089.nnue'):
                    e.send('setoption name ' + o); sent += 1
                gos += 1 # One search, of the current position
            gos += counts
            if not e.send(line):
                ok = False
                break
            burst.append(line); allsent.append(line)
            sent += 1
            if rng.random() < 0.2:
                time.sleep(rng.random() * 0.05)
        if not ok:
            break
        e.send('isready'); sent += 1
        if not e.read_until('readyok', 10, seen):
            if e.p.poll() is not None:
                ok = False
                break
            # A loaded machine can make a sanitizer build this slow: an answer
            # that still comes is counted apart from a hang
            stats.add(late=1)
            if not e.read_until('readyok', LateSeconds, seen):
                if e.p.poll() is None:
                    stats.add(hangs=1)
                    stats.note('hang after: ' + ' | '.join(burst) + ' ... last output: '
                               + ' | '.join(seen[-3:]) + where(e.p.pid))
                    e.p.kill()
                ok = False
                break
    if ok:
        e.send('quit'); sent += 1
    try:
        e.p.stdin.close()
    except OSError:
        pass
    try:
        rc = e.p.wait(timeout=120)
    except subprocess.TimeoutExpired:
        stats.add(hangs=1)
        stats.note('no exit within 120 s of quit after: ' + ' | '.join(allsent[-12:]) + where(e.p.pid))
        e.p.kill(); rc = e.p.wait()
        ok = False
    while True:
        try:
            line = e.q.get(timeout=5)
        except queue.Empty:
            break
        if line is None:
            break
        seen.append(line)
    time.sleep(0.1)
    err = ''.join(e.err)
    reports = sum(err.count(m) for m in SanitizerMarks)
    best = sum(1 for l in seen if l.startswith('bestmove '))
    stats.add(lines=sent, gos=gos, bestmoves=best, sessions=1, sanitizer=reports)
    if rc != 0 and not (rc == -9 and not ok):
        stats.add(crashes=1)
        stats.note('exit %d; stderr tail: %s' % (rc, err[-600:]))
    if reports:
        stats.note('sanitizer: ' + err[:1500])
    if ok and rc == 0 and best != gos:
        stats.add(mismatch=1)
        stats.note('%d gos, %d bestmoves' % (gos, best))

def worker(index, deadline):
    rng = random.Random(seed * 1000 + index)
    tmp = tempfile.mkdtemp(prefix='ostrevan-fuzz-')
    try:
        src = os.path.join(tmp, 'net.nnue')
        subprocess.run([engines[0], 'export_net', src], cwd=tmp, capture_output=True)
        with open(src, 'rb') as f, open(os.path.join(tmp, 'cut.nnue'), 'wb') as g:
            g.write(f.read(1 << 20))
        n = 0
        while time.time() < deadline:
            engine = engines[(index + n) % len(engines)]
            session(engine, rng, tmp)
            n += 1
    finally:
        shutil.rmtree(tmp, ignore_errors=True)

start = time.time()
deadline = start + seconds
threads = [threading.Thread(target=worker, args=(i, deadline)) for i in range(workers)]
for t in threads: t.start()
for t in threads: t.join()

s = stats
print('protocol fuzz: %s, seed %d, %d workers, %.0f s' % (','.join(builds), seed, workers, time.time() - start))
print('sessions %d, lines sent %d' % (s.sessions, s.lines))
print('gos %d, bestmoves %d (%.3f per go), sessions with a mismatch %d' % (s.gos, s.bestmoves, s.bestmoves / max(1, s.gos), s.mismatch))
print('crashes %d, sanitizer reports %d, hangs %d (no readyok within 120 s); '
      'readyok later than 10 s but within 120 s: %d' % (s.crashes, s.sanitizer, s.hangs, s.late))
for n in s.notes:
    print('  ' + n.replace('\n', '\n    '))
sys.exit(1 if s.crashes or s.sanitizer or s.hangs or s.mismatch else 0)
PY
