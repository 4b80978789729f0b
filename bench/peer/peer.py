#!/usr/bin/env python3
"""This project (through plugin-host) and octoDNS side by side on one real PowerDNS per backend.

For each backend and each N: create a zone of N record sets from nothing, plan with no change,
change one set, change 10% of them, adopt the live zone then plan, destroy. Each tool runs the
whole cycle in turn, alternating which goes first; the first run goes through a counting proxy on
loopback (its times are not used) and gives the request counts, the timed runs after it talk to
the server directly. After each step the zone on the server is compared with what the step asked
for. Also the server's own floors: one PATCH of all N sets, and N filtered GETs ten at a time.

Run through scripts/bench peer; see --help.
"""

import argparse
import asyncio
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
NS = "ns1.example.net."
TTL = 300
STEPS = ["create", "noop", "one", "tenth", "adopt", "adopt_plan", "destroy"]
STEP_TITLES = {
    "create": "create from nothing",
    "noop": "plan, no change",
    "one": "change one set",
    "tenth": "change 10% of the sets",
    "adopt": "adopt the live zone",
    "adopt_plan": "plan after adopt",
    "destroy": "destroy",
}
# Every command is bounded; a step past this is reported as failed.
STEP_TIMEOUT_S = 3600


class Failure(Exception):
    pass


# ---------------------------------------------------------------- counting proxy


class CountingProxy:
    """A TCP relay on 127.0.0.1 that counts HTTP requests by method and answers by status.

    Bytes pass unchanged; only request lines and status lines are looked at."""

    REQUEST = re.compile(rb"(?:^|\r\n)(GET|POST|PATCH|PUT|DELETE) /")
    STATUS = re.compile(rb"(?:^|\r\n)HTTP/1\.[01] (\d{3}) ")

    def __init__(self, target_port):
        self.target_port = target_port
        self.lock = threading.Lock()
        self.counts = {}
        self.loop = asyncio.new_event_loop()
        self.port = None
        started = threading.Event()
        self.thread = threading.Thread(target=self._run, args=(started,), daemon=True)
        self.thread.start()
        if not started.wait(10):
            raise Failure("the counting proxy did not start")

    def _run(self, started):
        asyncio.set_event_loop(self.loop)
        server = self.loop.run_until_complete(
            asyncio.start_server(self._serve, "127.0.0.1", 0, backlog=512))
        self.port = server.sockets[0].getsockname()[1]
        self.server = server
        started.set()
        self.loop.run_forever()

    def _count(self, key):
        with self.lock:
            self.counts[key] = self.counts.get(key, 0) + 1

    async def _pump(self, reader, writer, pattern, prefix):
        tail = b""
        try:
            while True:
                data = await reader.read(65536)
                if not data:
                    break
                # Keep a few bytes back so a line split between two reads is still seen once.
                window = tail + data
                for m in pattern.finditer(window):
                    if m.end() > len(tail):
                        self._count(prefix + m.group(1).decode())
                tail = window[-16:]
                writer.write(data)
                await writer.drain()
        except (ConnectionError, asyncio.IncompleteReadError):
            pass
        finally:
            try:
                writer.close()
            except Exception:
                pass

    async def _serve(self, client_reader, client_writer):
        try:
            up_reader, up_writer = await asyncio.open_connection("127.0.0.1", self.target_port)
        except OSError:
            client_writer.close()
            return
        await asyncio.gather(
            self._pump(client_reader, up_writer, self.REQUEST, ""),
            self._pump(up_reader, client_writer, self.STATUS, "status "))

    def take(self):
        """The counts since the last call."""
        with self.lock:
            counts, self.counts = self.counts, {}
        return counts

    def stop(self):
        def close():
            self.server.close()
            self.loop.stop()
        self.loop.call_soon_threadsafe(close)
        self.thread.join(10)


# ---------------------------------------------------------------- servers and the API


class Server:
    def __init__(self, backend, workdir):
        self.backend = backend
        self.dir = os.path.join(workdir, "pdns-" + backend)
        out = subprocess.run([os.path.join(ROOT, "scripts/pdns"), "start", "--backend", backend, self.dir],
                             capture_output=True, text=True, timeout=120)
        if out.returncode != 0:
            raise Failure(f"scripts/pdns start --backend {backend} failed: {out.stderr.strip()}")
        env = dict(line.split("=", 1) for line in out.stdout.split())
        self.url = env["PDNS_URL"]
        self.key = env["PDNS_API_KEY"]
        self.port = int(self.url.rsplit(":", 1)[1])
        self.pids = [env["PDNS_PID"]] + ([env["PDNS_DB_PID"]] if "PDNS_DB_PID" in env else [])

    def stop(self):
        subprocess.run([os.path.join(ROOT, "scripts/pdns"), "stop", *self.pids], timeout=120)

    def request(self, method, path, body=None):
        req = urllib.request.Request(self.url + "/api/v1/servers/localhost" + path, method=method,
                                     data=None if body is None else json.dumps(body).encode(),
                                     headers={"X-API-Key": self.key, "Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=600) as resp:
                data = resp.read()
                return resp.status, json.loads(data) if data else None
        except urllib.error.HTTPError as e:
            return e.code, e.read().decode(errors="replace")

    def zone_sets(self, zone):
        """{(name, type): (ttl, sorted contents)} of the zone, without its SOA; None when absent."""
        status, body = self.request("GET", "/zones/" + zone)
        if status == 404 or (status == 422 and "Could not find domain" in str(body)):
            return None
        if status != 200:
            raise Failure(f"GET of zone {zone}: {status} {body}")
        return {(r["name"], r["type"]): (r["ttl"], sorted(x["content"] for x in r["records"]))
                for r in body["rrsets"] if r["type"] != "SOA" and r["records"]}

    def delete_zone(self, zone):
        self.request("DELETE", "/zones/" + zone)


# ---------------------------------------------------------------- the zone's contents


def desired_sets(zone, n, ttl_of):
    """The N record sets of the benchmark zone: a mix of A, AAAA, TXT, MX and CNAME."""
    sets = {}
    for i in range(n):
        name = f"h{i}.{zone}"
        kind = i % 5
        if kind == 0:
            t, recs = "A", [f"192.0.2.{i % 250 + 1}", f"198.51.100.{i // 250 % 250 + 1}"]
        elif kind == 1:
            t, recs = "AAAA", [f"2001:db8::{i:x}"]
        elif kind == 2:
            t, recs = "TXT", [f'"bench text {i}"']
        elif kind == 3:
            t, recs = "MX", [f"10 mail{i % 7}.example.net."]
        else:
            t, recs = "CNAME", [f"t{i}.example.net."]
        sets[(name, t)] = (ttl_of(i), sorted(recs))
    sets[(zone, "NS")] = (3600, [NS])
    return sets


def changed_ttls(step):
    """The TTL of set i after STEP of the cycle (one set changed, then every tenth)."""
    def ttl(i):
        t = TTL
        if step in ("one", "tenth") and i == 0:
            t = 301
        if step == "tenth" and i % 10 == 1:
            t = 302
        return t
    return ttl


# ---------------------------------------------------------------- running a command


def own_peak_kib(pid):
    """The peak RSS of process PID alone so far (VmHWM), 0 once it is gone."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def run(cmd, cwd, env, ok=(0,), peaks=None):
    """Runs CMD; returns (seconds, peak RSS in KiB of the largest process of its tree). With
    PEAKS, a dict, PEAKS["own"] is the peak of CMD's process alone (a child's peak counts in
    the tree's)."""
    start = time.monotonic()
    proc = subprocess.Popen(cmd, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                            stdout=open(os.path.join(cwd, "out.log"), "a"),
                            stderr=open(os.path.join(cwd, "err.log"), "a"))
    deadline = start + STEP_TIMEOUT_S
    while True:
        if peaks is not None:
            peaks["own"] = max(peaks.get("own", 0), own_peak_kib(proc.pid))
        pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
        if pid:
            break
        if time.monotonic() > deadline:
            proc.kill()
            os.wait4(proc.pid, 0)
            raise Failure(f"{os.path.basename(cmd[0])} {cmd[1:3]} ran past {STEP_TIMEOUT_S} s")
        time.sleep(0.005)
    elapsed = time.monotonic() - start
    code = os.waitstatus_to_exitcode(status)
    if code not in ok:
        with open(os.path.join(cwd, "err.log")) as f:
            tail = f.read()[-2000:]
        raise Failure(f"{os.path.basename(cmd[0])} {' '.join(cmd[1:3])} exited {code}: {tail}")
    return elapsed, usage.ru_maxrss


def peak_kib(path):
    """The largest figure GNU time wrote to PATH (one line a process), 0 without one."""
    try:
        with open(path) as f:
            figures = [int(line) for line in f if line.strip().isdigit()]
    except FileNotFoundError:
        return 0
    os.remove(path)
    return max(figures, default=0)


class Project:
    name = "this project"

    def __init__(self, args, url, key, workdir, zone, n, parallelism, api_rectify=None):
        self.args, self.url, self.zone, self.n = args, url, zone, n
        self.api_rectify = api_rectify
        self.dir = workdir
        self.env = dict(os.environ, PDNS_API_KEY=key)
        # Each process's own peak: plugin-host's as it runs, and the plugin's through GNU time,
        # in a wrapper that plugin-host starts in its place.
        self.plugin_rss = os.path.join(workdir, "plugin.rss")
        wrapper = os.path.join(workdir, "plugin")
        with open(wrapper, "w") as f:
            f.write(f'#!/bin/sh\nexec /usr/bin/time -a -o {self.plugin_rss} -f %M {args.plugin} "$@"\n')
        os.chmod(wrapper, 0o755)
        self.host = [args.plugin_host, "--plugin", wrapper, "--parallelism", str(parallelism)]
        self.peaks = {}

    def step(self, step):
        self.peaks.clear()
        seconds, _ = self._step(step)
        return seconds, {"plugin-host": self.peaks.get("own", 0), "plugin": peak_kib(self.plugin_rss)}

    def _config(self, ttl_of):
        resources = {"powerdns_zone.z": {"name": self.zone, "kind": "Native", "nameservers": [NS]}}
        if self.api_rectify is not None:
            resources["powerdns_zone.z"]["api_rectify"] = self.api_rectify
        for (name, t), (ttl, recs) in desired_sets(self.zone, self.n, ttl_of).items():
            if t == "NS":
                continue
            resources[f"powerdns_record.{name.split('.')[0]}_{t.lower()}"] = {
                "zone": self.zone, "name": name, "type": t, "ttl": ttl, "records": recs}
        path = os.path.join(self.dir, "config.json")
        with open(path, "w") as f:
            json.dump({"provider": {"server_url": self.url}, "resources": resources}, f)
        return path

    def _step(self, step):
        state = ["--state", os.path.join(self.dir, "state.json")]
        adopted = ["--state", os.path.join(self.dir, "adopted.json")]
        if step in ("create", "one", "tenth"):
            cfg = self._config(changed_ttls(step))
            return run(self.host + state + ["apply", "--auto-approve", cfg], self.dir, self.env, peaks=self.peaks)
        if step == "noop":
            cfg = os.path.join(self.dir, "config.json")
            return run(self.host + state + ["plan", "--detailed-exitcode", cfg], self.dir, self.env, peaks=self.peaks)
        provider = os.path.join(self.dir, "provider.json")
        with open(provider, "w") as f:
            json.dump({"provider": {"server_url": self.url}, "resources": {}}, f)
        if step == "adopt":
            out = os.path.join(self.dir, "adopted-config.json")
            for p in (out, adopted[1]):
                if os.path.exists(p):
                    os.remove(p)
            return run(self.host + adopted + ["--config", provider, "adopt", self.zone, "--config-out", out],
                       self.dir, self.env, peaks=self.peaks)
        if step == "adopt_plan":
            out = os.path.join(self.dir, "adopted-config.json")
            return run(self.host + adopted + ["plan", "--detailed-exitcode", out], self.dir, self.env, peaks=self.peaks)
        if step == "destroy":
            return run(self.host + state + ["--config", provider, "destroy", "--auto-approve"], self.dir, self.env, peaks=self.peaks)
        raise AssertionError(step)


class OctoDNS:
    name = "octoDNS"

    def __init__(self, args, url, key, workdir, zone, n):
        self.args, self.zone, self.n, self.dir = args, zone, n, workdir
        self.env = dict(os.environ, PDNS_API_KEY=key, PYTHONDONTWRITEBYTECODE="1")
        port = urllib.parse.urlsplit(url).port
        self.pdns = {"class": "octodns_powerdns.PowerDnsProvider", "host": "127.0.0.1", "port": port,
                     "api_key": "env/PDNS_API_KEY", "scheme": "http"}
        self.bin = os.path.join(args.octodns, "bin")

    def _write(self, name, zones_dir):
        cfg = {"providers": {"config": {"class": "octodns.provider.yaml.YamlProvider",
                                        "directory": zones_dir, "enforce_order": False},
                             "pdns": self.pdns},
               "zones": {self.zone: {"sources": ["config"], "targets": ["pdns"]}}}
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            json.dump(cfg, f)  # JSON is YAML
        return path

    def _zone_file(self, ttl_of, empty=False):
        records = {}
        if not empty:
            for (name, t), (ttl, recs) in desired_sets(self.zone, self.n, ttl_of).items():
                label = "" if name == self.zone else name[: -len(self.zone) - 1]
                if t == "MX":
                    values = [{"preference": int(r.split()[0]), "exchange": r.split()[1]} for r in recs]
                elif t == "TXT":
                    values = [r.strip('"') for r in recs]
                else:
                    values = recs
                rec = {"type": t, "ttl": ttl}
                if t == "CNAME":
                    rec["value"] = values[0]
                else:
                    rec["values"] = values
                records[label] = rec
        zones_dir = os.path.join(self.dir, "zones")
        os.makedirs(zones_dir, exist_ok=True)
        with open(os.path.join(zones_dir, self.zone + "yaml"), "w") as f:
            json.dump(records, f)
        return self._write("config.yaml", zones_dir)

    def step(self, step):
        seconds, rss = self._step(step)
        return seconds, {"octoDNS": rss}

    def _step(self, step):
        sync = os.path.join(self.bin, "octodns-sync")
        if step in ("create", "one", "tenth", "destroy"):
            cfg = self._zone_file(changed_ttls(step), empty=step == "destroy")
            # --force: octoDNS refuses plans that change or delete many records without it.
            return run([sync, "--config-file", cfg, "--doit", "--force"], self.dir, self.env)
        if step == "noop":
            return run([sync, "--config-file", os.path.join(self.dir, "config.yaml")], self.dir, self.env)
        dumped = os.path.join(self.dir, "dumped")
        if step == "adopt":
            shutil.rmtree(dumped, ignore_errors=True)
            cfg = self._write("dump.yaml", dumped)
            return run([os.path.join(self.bin, "octodns-dump"), "--config-file", cfg, "--output-dir", dumped,
                        self.zone, "pdns"], self.dir, self.env)
        if step == "adopt_plan":
            cfg = self._write("dumped.yaml", dumped)
            return run([sync, "--config-file", cfg], self.dir, self.env)
        raise AssertionError(step)


# ---------------------------------------------------------------- the cycle and the floors


def expected_after(step, zone, n):
    if step == "destroy":
        return None
    base = "tenth" if step in ("adopt", "adopt_plan") else ("create" if step == "noop" else step)
    return desired_sets(zone, n, changed_ttls(base))


def check_server(server, zone, n, step, tool):
    got = server.zone_sets(zone)
    want = expected_after(step, zone, n)
    if tool == "octoDNS" and step == "destroy":
        # octoDNS removes the records it manages but keeps the zone and its NS.
        want, got = {}, {k: v for k, v in (got or {}).items() if k != (zone, "NS")}
    if got != want:
        missing = [k for k in (want or {}) if (got or {}).get(k) != want[k]]
        extra = [k for k in (got or {}) if k not in (want or {})]
        raise Failure(f"{tool}, {step}: the server differs from what the step asked for: "
                      f"{len(missing)} sets missing or different (e.g. {missing[:3]}), {len(extra)} extra")


def cycle(make_tool, args, server, url, n, label, steps, proxy):
    zone = f"{label}-{n}.bench.test."
    server.delete_zone(zone)
    workdir = tempfile.mkdtemp(prefix=f"{label}-{n}-", dir=args.workdir)
    tool = make_tool(args, url, server.key, workdir, zone, n)
    results = {}
    for step in steps:
        if proxy:
            proxy.take()
        seconds, rss = tool.step(step)
        counts = proxy.take() if proxy else None
        check_server(server, zone, n, step, tool.name)
        results[step] = {"s": seconds, "rss_kib": rss, "requests": counts}
    server.delete_zone(zone)
    shutil.rmtree(workdir, ignore_errors=True)
    return results


def curl(args, cwd, stdin=None):
    start = time.monotonic()
    out = subprocess.run(["curl", "-sS", "--fail-with-body", *args], cwd=cwd, input=stdin,
                         capture_output=True, timeout=STEP_TIMEOUT_S)
    if out.returncode != 0:
        raise Failure(f"curl {args[:3]}: {out.stderr.decode(errors='replace')[-500:]}")
    return time.monotonic() - start, out.stdout


def parallel_gets(server, paths, parallelism):
    """Seconds to GET every path, `parallelism` at a time, a new connection each (as the plugin)."""
    import http.client
    from concurrent.futures import ThreadPoolExecutor
    port = urllib.parse.urlsplit(server.url).port

    def get(path):
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
        try:
            conn.request("GET", path, headers={"X-API-Key": server.key})
            resp = conn.getresponse()
            resp.read()
            if resp.status != 200:
                raise Failure(f"floor GET: {resp.status}")
        finally:
            conn.close()

    start = time.monotonic()
    with ThreadPoolExecutor(parallelism) as pool:
        list(pool.map(get, paths))
    return time.monotonic() - start


def floors(args, server, n):
    """The server alone: one PATCH of all N sets into an empty zone; N filtered GETs, ten at a time."""
    zone = f"floor-{n}.bench.test."
    workdir = tempfile.mkdtemp(prefix=f"floor-{n}-", dir=args.workdir)
    sets = desired_sets(zone, n, changed_ttls("create"))
    body = {"rrsets": [{"name": name, "type": t, "ttl": ttl, "changetype": "REPLACE",
                        "records": [{"content": r, "disabled": False} for r in recs]}
                       for (name, t), (ttl, recs) in sets.items() if t != "NS"]}
    with open(os.path.join(workdir, "patch.json"), "w") as f:
        json.dump(body, f)
    base = server.url + "/api/v1/servers/localhost/zones/"
    # The key goes through a curl config file, never on a command line.
    with open(os.path.join(workdir, "key.cfg"), "w") as f:
        f.write(f'header = "X-API-Key: {server.key}"\nheader = "Content-Type: application/json"\n')
    os.chmod(os.path.join(workdir, "key.cfg"), 0o600)
    paths = [f"/api/v1/servers/localhost/zones/{zone}?" + urllib.parse.urlencode({"rrset_name": name, "rrset_type": t})
             for (name, t) in sets]
    patch, gets, one_patch = [], [], {True: [], False: []}
    for _ in range(args.runs):
        server.delete_zone(zone)
        status, body_text = server.request("POST", "/zones", {"name": zone, "kind": "Native", "nameservers": [NS]})
        if status != 201:
            raise Failure(f"floor zone: {status} {body_text}")
        s, _ = curl(["-K", "key.cfg", "-X", "PATCH", "--data-binary", "@patch.json", base + zone], workdir)
        patch.append(s)
        gets.append(parallel_gets(server, paths, 10))
        # A PATCH of one set into the full zone, as the server rectifies it by default and with
        # api_rectify false: what each of N/parallelism PATCHes costs.
        for rectify in (True, False):
            if not rectify:
                status, text = server.request("PUT", "/zones/" + zone, {"api_rectify": False})
                if status != 204:
                    raise Failure(f"floor zone, api_rectify false: {status} {text}")
            for i in range(5):
                one = {"rrsets": [{"name": f"floor{i}-{rectify}.{zone}", "type": "A", "ttl": TTL, "changetype": "REPLACE",
                                   "records": [{"content": "192.0.2.1", "disabled": False}]}]}
                start = time.monotonic()
                status, text = server.request("PATCH", "/zones/" + zone, one)
                if status != 204:
                    raise Failure(f"floor PATCH of one set: {status} {text}")
                one_patch[rectify].append(time.monotonic() - start)
    server.delete_zone(zone)
    shutil.rmtree(workdir, ignore_errors=True)
    return {"patch": patch, "gets": gets, "patch_bytes": len(json.dumps(body)),
            "one_set_patch": one_patch[True], "one_set_patch_norectify": one_patch[False]}


# ---------------------------------------------------------------- report


def fmt_s(xs):
    if not xs:
        return "-"
    return f"{statistics.median(xs):.2f} ({min(xs):.2f})"


def fmt_counts(c):
    if c is None:
        return "-"
    methods = [f"{c[m]} {m}" for m in ("GET", "POST", "PATCH", "PUT", "DELETE") if c.get(m)]
    refused = sum(v for k, v in c.items() if k.startswith("status 5"))
    total = sum(v for k, v in c.items() if not k.startswith("status"))
    text = f"{total}" + (f" ({', '.join(methods)})" if methods else "")
    if refused:
        text += f", {refused} answered 5xx"
    return text


def report(all_results, floors_by, args):
    lines = []
    lines.append(f"== peer: {os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f}, "
                 f"{args.runs} timed runs per tool (median (minimum) in seconds), requests from the counting run")
    for (backend, n), res in all_results.items():
        lines.append("")
        lines.append(f"-- {backend}, N = {n:,}")
        tools = [t for t in res["tools"] if t != "octodns"]
        for key in tools:
            title = res["titles"][key]
            lines.append(f"{title}:")
            lines.append(f"{'step':<24} {'this project s':>16} {'octoDNS s':>16} {'ratio':>7}   requests: this project / octoDNS")
            for step in args.steps:
                p = [r[step]["s"] for r in res["runs"][key] if step in r]
                o = [r[step]["s"] for r in res["runs"].get("octodns", []) if step in r]
                ratio = f"{statistics.median(p) / statistics.median(o):.2f}x" if p and o else "-"
                pc = res["counts"].get(key, {}).get(step)
                oc = res["counts"].get("octodns", {}).get(step)
                lines.append(f"{STEP_TITLES[step]:<24} {fmt_s(p):>16} {fmt_s(o):>16} {ratio:>7}   "
                             f"{fmt_counts(pc)} / {fmt_counts(oc)}")
        # Every process's own peak over all its steps and runs.
        peaks = {}
        for key in res["tools"]:
            label = "" if key == "octodns" else f" ({res['titles'][key]})"
            for r in res["runs"][key]:
                for step in r.values():
                    for proc, kib in step["rss_kib"].items():
                        peaks[proc + label] = max(peaks.get(proc + label, 0), kib)
        lines.append("peak RSS: " + ", ".join(f"{k} {v / 1024:.0f} MB" for k, v in peaks.items()))
        f = floors_by.get((backend, n))
        if f:
            lines.append(f"server floor: one PATCH of all {n:,} sets ({f['patch_bytes'] / 1e6:.2f} MB) {fmt_s(f['patch'])} s; "
                         f"{n + 1:,} filtered GETs at parallelism 10 {fmt_s(f['gets'])} s")
            if f.get("one_set_patch"):
                ms = lambda xs: f"{statistics.median(xs) * 1e3:.1f} ({min(xs) * 1e3:.1f})"
                lines.append(f"server floor: a PATCH of one set into that zone {ms(f['one_set_patch'])} ms rectified "
                             f"(the server's default), {ms(f['one_set_patch_norectify'])} ms with api_rectify false")
        for err in res["errors"]:
            lines.append("FAILED: " + err)
    return "\n".join(lines)


def main():
    ap = argparse.ArgumentParser(prog="scripts/bench peer", description=__doc__.split("\n\n")[0])
    ap.add_argument("--n", default="100,1000,10000", help="zone sizes, comma-separated (default 100,1000,10000)")
    ap.add_argument("--backends", default="sqlite3,postgresql", help="default sqlite3,postgresql")
    ap.add_argument("--steps", default=",".join(STEPS),
                    help="steps to run, in cycle order, from " + ",".join(STEPS) +
                    " (create and destroy are always run: the cycle needs them)")
    ap.add_argument("--runs", type=int, default=3, help="timed runs per tool (default 3)")
    ap.add_argument("--no-count", action="store_true", help="skip the counting run through the proxy")
    ap.add_argument("--parallelism", default="10",
                    help="plugin-host's --parallelism, or several comma-separated, each run as a tool of its own "
                    "(default 10, its own default)")
    ap.add_argument("--api-rectify", default="server",
                    help="the project's zone: server (api_rectify not set: the server's default-api-rectify, on "
                    "unless configured off, rectifies the whole zone after every PATCH) or false, or both "
                    "comma-separated, each a tool of its own (default server)")
    ap.add_argument("--tools", default="project,octodns", help="default project,octodns")
    ap.add_argument("--plugin", required=True)
    ap.add_argument("--plugin-host", required=True)
    ap.add_argument("--out", help="also write the raw figures as JSON here")
    args = ap.parse_args()

    args.octodns = os.path.abspath(os.environ.get("OCTODNS", "")) if os.environ.get("OCTODNS") else ""
    args.plugin = os.path.abspath(args.plugin)
    args.plugin_host = os.path.abspath(args.plugin_host)
    tools = args.tools.split(",")
    parallelisms = [int(p) for p in args.parallelism.split(",")]
    # (key, title, maker) of each tool, in the order they take turns.
    instances = []
    if "project" in tools:
        rectify = {"server": None, "false": False}
        for r in args.api_rectify.split(","):
            if r not in rectify:
                sys.exit(f"scripts/bench peer: --api-rectify takes server or false, not {r}")
            for p in parallelisms:
                key, title = f"p{p}", f"this project, parallelism {p}"
                if rectify[r] is not None:
                    key, title = key + "-norectify", title + ", api_rectify false"
                instances.append((key, title, lambda *a, p=p, r=rectify[r]: Project(*a, parallelism=p, api_rectify=r)))
    if "octodns" in tools:
        instances.append(("octodns", "octoDNS", OctoDNS))
    if "octodns" in tools and not os.path.exists(os.path.join(args.octodns, "bin", "octodns-sync")):
        sys.exit("scripts/bench peer: set OCTODNS to the directory holding octoDNS's bin/octodns-sync.\n"
                 "octoDNS is not packaged in Debian; the project's shared folder has octoDNS 1.22, its\n"
                 "PowerDNS provider and fqdn in peers/ (see peers/README.md), run with Debian's Python 3:\n"
                 "  OCTODNS=/path/to/shared/peers scripts/bench peer\n"
                 "or leave octoDNS out: scripts/bench peer --tools project")
    wanted = set(args.steps.split(",")) | {"create", "destroy"}
    unknown = wanted - set(STEPS)
    if unknown:
        sys.exit(f"scripts/bench peer: unknown steps {sorted(unknown)}; known are {', '.join(STEPS)}")
    if "adopt_plan" in wanted:
        wanted.add("adopt")
    args.steps = [s for s in STEPS if s in wanted]
    sizes = [int(x.replace("_", "")) for x in args.n.split(",")]

    args.workdir = tempfile.mkdtemp(prefix="bench-peer-")
    # PostgreSQL runs as its own user when started as root: it must reach its folder.
    os.chmod(args.workdir, 0o755)
    all_results, floors_by = {}, {}
    failed = []

    def save():
        if args.out:
            with open(args.out, "w") as f:
                json.dump({f"{b} {n}": {"results": r, "floors": floors_by.get((b, n))}
                           for (b, n), r in all_results.items()}, f, indent=1)

    try:
        for backend in args.backends.split(","):
            try:
                server = Server(backend, args.workdir)
            except Failure as e:
                failed.append(str(e))
                print(str(e), file=sys.stderr, flush=True)
                continue
            proxy = None
            try:
                proxy = None if args.no_count else CountingProxy(server.port)
                for n in sizes:
                    print(f"-- {backend}, N = {n:,}: floors", file=sys.stderr, flush=True)
                    floors_by[(backend, n)] = floors(args, server, n)
                    res = {"tools": [k for k, _, _ in instances], "titles": {k: t for k, t, _ in instances},
                           "runs": {k: [] for k, _, _ in instances}, "counts": {}, "errors": []}
                    runs = ([0] if proxy else []) + list(range(1, args.runs + 1))
                    for run_no in runs:
                        order = list(instances)
                        if run_no % 2 == 0:
                            order.reverse()
                        for key, title, make in order:
                            print(f"-- {backend}, N = {n:,}: {title}, run {run_no}"
                                  f"{' (counting)' if run_no == 0 else ''}", file=sys.stderr, flush=True)
                            try:
                                if run_no == 0:
                                    url = f"http://127.0.0.1:{proxy.port}"
                                    r = cycle(make, args, server, url, n, key, args.steps, proxy)
                                    res["counts"][key] = {s: v["requests"] for s, v in r.items()}
                                else:
                                    res["runs"][key].append(cycle(make, args, server, server.url, n, key, args.steps, None))
                            except Failure as e:
                                res["errors"].append(f"{title}, run {run_no}: {e}")
                                print("   " + res["errors"][-1][:300], file=sys.stderr, flush=True)
                    all_results[(backend, n)] = res
                    save()
                    print(report({(backend, n): res}, floors_by, args), file=sys.stderr, flush=True)
            finally:
                if proxy:
                    proxy.stop()
                server.stop()
    finally:
        shutil.rmtree(args.workdir, ignore_errors=True)
    print(report(all_results, floors_by, args))
    for e in failed:
        print("FAILED: " + e)
    return 1 if failed or any(r["errors"] for r in all_results.values()) else 0


if __name__ == "__main__":
    sys.exit(main())
