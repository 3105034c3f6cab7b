#!/usr/bin/env python3
"""Instructions per "instant" request of 200 TS + 100 TI (or, with
--target big, of 3000 TI sent as a POST body), counted by
valgrind's callgrind in the gateway and in the simulator, both running under
it. Unlike times, instruction counts do not depend on what else the machine
is doing, so this is the figure that shows whether one step of optimisation
helped.

After a warm-up the counters of both processes are zeroed, --count requests
are sent one after another (one connection each, as a browser does), and
the counters are dumped; the totals divided by the count are printed. The
dumps stay in --out for callgrind_annotate.

  python3 bench/http/instant_callgrind.py [--build build-release] [--count 200] [--out DIR]
                                          [--target instant|big|static|test]
"""

import argparse
import glob
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gate_vs_nginx as common  # noqa: E402


def total_instructions(pattern):
    """Sum of the 'summary:' (or 'totals:') lines of the dumps matching pattern."""
    total = 0
    for path in glob.glob(pattern):
        with open(path) as f:
            for line in f:
                if line.startswith("summary:") or line.startswith("totals:"):
                    total += int(line.split()[1])
                    break
    return total


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(common.ROOT, "build-release"))
    parser.add_argument("--count", type=int, default=200)
    parser.add_argument("--target", choices=["instant", "big", "static", "test"], default="instant",
                        help="instant: 200 TS + 100 TI as a GET; big: 3000 TI as a POST body")
    parser.add_argument("--out", help="folder for the callgrind dumps (default: a temporary one, removed)")
    args = parser.parse_args()
    if shutil.which("valgrind") is None:
        print("missing valgrind (apt-get install valgrind)", file=sys.stderr)
        return 2
    bin_dir = os.path.join(os.path.abspath(args.build), "bin")
    work = tempfile.mkdtemp(prefix="zarn-callgrind-")
    out = os.path.abspath(args.out) if args.out else os.path.join(work, "out")
    os.makedirs(out, exist_ok=True)
    for old in glob.glob(os.path.join(out, "callgrind.*")):
        os.remove(old)
    procs = []
    try:
        for sub in ("pipes", "run", "web"):
            os.makedirs(os.path.join(work, sub))
        db = common.database()
        with open(os.path.join(work, "db.json"), "w", encoding="utf-8") as f:
            json.dump(db, f, ensure_ascii=False)
        with open(os.path.join(work, "web", "bench10k.css"), "w") as f:
            f.write(("/* zarn bench */\n" + "a{}" * 4000)[:10240])
        env = dict(os.environ, ZARN_PIPE_DIR=os.path.join(work, "pipes"), ZARN_LOG_LEVEL="message")
        grind = ["valgrind", "--tool=callgrind", "--trace-children=no", "--compress-strings=no", "--compress-pos=no"]
        log = open(os.path.join(work, "programs.log"), "w")
        sim = subprocess.Popen(grind + ["--callgrind-out-file=" + os.path.join(out, "callgrind.sim.%p"),
                                        os.path.join(bin_dir, "zarn-tmsim"), "--db", os.path.join(work, "db.json"),
                                        "--frozen"], env=env, stdout=log, stderr=log)
        procs.append(sim)
        for _ in range(600):
            if os.path.exists(os.path.join(work, "pipes", "TMS")):
                break
            time.sleep(0.1)
        port = common.free_port()
        gate = subprocess.Popen(grind + ["--callgrind-out-file=" + os.path.join(out, "callgrind.gate.%p"),
                                         os.path.join(bin_dir, "zarn-gate"), "/httpport=%d" % port, "/threads=64",
                                         "/webclient=" + os.path.join(work, "web")],
                                cwd=os.path.join(work, "run"), env=env, stdout=log, stderr=log)
        procs.append(gate)
        common.wait_for_port(port, "zarn-gate", deadline=60)

        send = lambda: common.fetch(port, target)[0]
        if args.target == "big":
            big = json.dumps({"query": "instant", "ti": [t["addr"] for t in db["ti"]]})
            send = lambda: 200 if b'"ti":[' in common.post(port, big) else 0
            target = None
        elif args.target == "instant":
            target = "/?query=" + urllib.parse.quote(common.instant_query(db), safe="")
        elif args.target == "test":
            target = "/?query=" + urllib.parse.quote('{"query":"test"}', safe="")
        else:
            target = "/bench10k.css"
        for _ in range(20):
            assert send() == 200
        for p in (gate, sim):
            subprocess.run(["callgrind_control", "-z", str(p.pid)], check=True, capture_output=True)
        for _ in range(args.count):
            send()
        for p in (gate, sim):
            subprocess.run(["callgrind_control", "-d", str(p.pid)], check=True, capture_output=True)
        time.sleep(0.5)
        gate_ir = total_instructions(os.path.join(out, "callgrind.gate.*.*"))
        sim_ir = total_instructions(os.path.join(out, "callgrind.sim.*.*"))
        print("%s: %d requests; instructions per request: gateway %d, simulator %d" %
              (args.target, args.count, gate_ir // args.count, sim_ir // args.count))
        if args.out:
            print("dumps: callgrind_annotate %s/callgrind.gate.<pid>.1" % out)
        return 0
    finally:
        for p in reversed(procs):
            p.send_signal(signal.SIGTERM)
        for p in procs:
            try:
                p.wait(60)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
