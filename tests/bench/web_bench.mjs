// nimla-cli web at the full line rate: MODULES module simulators through one program,
// first with no page open, then with PAGES streams open (each one as a page holds
// it). Prints a table row for each run: the program's CPU (of one core) and its ratio
// to the run without pages, the frames it took, and for the streams the messages each
// got and the delay from a frame's close on the host (its host_time) to a stream's
// receipt: median, 99th percentile, worst. Fails only when a stream got no frame.
//   node --experimental-websocket web_bench.mjs --cli PATH --sim PATH --work DIR
//        [--seconds S] [--modules N] [--pages P]
import { spawn } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import net from "node:net";

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : fallback;
};
const cli = option("--cli");
const simulator = option("--sim");
const work = option("--work");
const seconds = Number(option("--seconds", "30"));
const modules = Number(option("--modules", "32"));
const pages = Number(option("--pages", "10"));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const freePort = () => new Promise((resolve) => {
  const server = net.createServer();
  server.listen(0, "127.0.0.1", () => { const { port } = server.address(); server.close(() => resolve(port)); });
});
const ticks = Number(process.env.NIMLA_CLOCK_TICKS || 100);
const cpuSeconds = (pid) => {
  const fields = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
  return (Number(fields[11]) + Number(fields[12])) / ticks;  // utime, stime
};

const children = [];
for (let i = 1; i <= modules; i++) {
  children.push(spawn(simulator, ["--link", `${work}/sim${i}`, "--full-rate", "--serial", `B${i}`,
                                  "--parent-pid", String(process.pid)], { stdio: "ignore" }));
}
const ports = [];
for (let i = 1; i <= modules; i++) ports.push("--port", `${work}/sim${i}`);
for (let i = 0; i < 100 && ![...Array(modules).keys()].every((i) => existsSync(`${work}/sim${i + 1}`)); i++) {
  await sleep(50);
}

async function run(streams) {
  const port = await freePort();
  const program = spawn(cli, [...ports, "web", "--listen", `127.0.0.1:${port}`], { stdio: "ignore" });
  const url = `http://127.0.0.1:${port}`;
  for (let i = 0; i < 100; i++) {
    try { if ((await fetch(`${url}/api/session`)).ok) break; } catch (e) { /* not yet */ }
    await sleep(100);
  }
  const delays = [];
  const counts = new Array(streams).fill(0);
  const sockets = [];
  let measuring = false;
  for (let s = 0; s < streams; s++) {
    const socket = new WebSocket(`ws://127.0.0.1:${port}/api/stream`, "nimla");
    socket.onmessage = (event) => {
      const message = JSON.parse(event.data);
      if (message.type !== "frame" || !measuring) return;
      counts[s]++;
      delays.push(Date.now() - Date.parse(message.host_time));
    };
    sockets.push(socket);
  }
  await sleep(3000);  // the modules online, the streams open
  const frames = async () => {
    const text = await (await fetch(`${url}/metrics`)).text();
    return text.split("\n").filter((l) => l.startsWith("nimla_module_frames_total{"))
      .reduce((sum, l) => sum + Number(l.split(" ").pop()), 0);
  };
  const framesBefore = await frames();
  const cpuBefore = cpuSeconds(program.pid);
  measuring = true;
  await sleep(seconds * 1000);
  measuring = false;
  const cpu = cpuSeconds(program.pid) - cpuBefore;
  const took = (await frames()) - framesBefore;
  for (const socket of sockets) socket.close();
  program.kill("SIGTERM");
  await sleep(500);
  delays.sort((a, b) => a - b);
  const at = (q) => (delays.length ? delays[Math.min(delays.length - 1, Math.floor(q * delays.length))] : NaN);
  return { cpu: (100 * cpu) / seconds, took, counts, median: at(0.5), p99: at(0.99),
           worst: delays.length ? delays[delays.length - 1] : NaN };
}

const bare = await run(0);
const loaded = await run(pages);
for (const child of children) child.kill("SIGTERM");
console.log(`| modules | pages | frames taken | CPU (of one core) | to no pages | frames a page | delay median | 99th percentile | worst |`);
console.log(`|---|---|---|---|---|---|---|---|---|`);
console.log(`| ${modules} | 0 | ${bare.took} | ${bare.cpu.toFixed(2)} % | 1.00 | - | - | - | - |`);
const perPage = loaded.counts.length ? Math.min(...loaded.counts) : 0;
console.log(`| ${modules} | ${pages} | ${loaded.took} | ${loaded.cpu.toFixed(2)} % | ${(loaded.cpu / bare.cpu).toFixed(2)} | ${perPage} (fewest) | ${loaded.median} ms | ${loaded.p99} ms | ${loaded.worst} ms |`);
const silent = loaded.counts.filter((c) => c === 0).length;
if (silent > 0) {
  console.error(`web-bench: ${silent} of ${pages} streams got no frame`);
  process.exit(1);
}
