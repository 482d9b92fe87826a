// The web page of `nimla-cli web` as its users meet it, in Debian's headless Chromium:
// two module simulators, the program serving them, and pages that look and switch.
//   node web_test.mjs --cli PATH --sim PATH --work DIR [--screenshot FILE.png]
//                     [--wine RUNNER --ports-dir DIR --com-base N]
// With --wine the program is nimla-cli.exe, run by RUNNER (scripts/wine-run.sh), its
// modules on COM N and N + 1, whose links are in the prefix's DIR.
// Prints a line per check ("ok ..." or "not ok ..."); exits 1 when one failed.
import { chromium } from "playwright-core";
import { spawn, execFileSync } from "node:child_process";
import { existsSync, readFileSync, writeFileSync, rmSync } from "node:fs";
import net from "node:net";

const args = process.argv.slice(2);
const option = (name) => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : undefined;
};
const cli = option("--cli");
const simulator = option("--sim");
const work = option("--work");
const screenshot = option("--screenshot");
const wine = option("--wine");
const portsDir = option("--ports-dir");
const comBase = Number(option("--com-base", "46"));
const linkOf = (n) => (wine ? `${portsDir}/COM${comBase + n - 1}` : `${work}/sim${n}`);
const portOf = (n) => (wine ? `COM${comBase + n - 1}` : `${work}/sim${n}`);
const fileOf = (path) => (wine ? `Z:${path}` : path);
const program_ = (args) => (wine ? [wine, [cli, ...args]] : [cli, args]);
let failed = 0;
const check = (name, good, detail = "") => {
  console.log(`${good ? "ok" : "not ok"} ${name}${good || !detail ? "" : ": " + detail}`);
  if (!good) failed++;
};
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(what, timeoutMs = 5000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    try { if (await what()) return true; } catch (e) { /* not yet */ }
    if (Date.now() > end) return false;
    await sleep(50);
  }
}
const freePort = () => new Promise((resolve) => {
  const server = net.createServer();
  server.listen(0, "127.0.0.1", () => { const { port } = server.address(); server.close(() => resolve(port)); });
});

const children = [];
function startSimulator(n) {
  const link = linkOf(n);
  if (existsSync(link)) rmSync(link);
  const child = spawn(simulator, ["--link", link, "--record", `${work}/rec${n}`, "--period-ms", "200",
                                  "--serial", `SIM0000${n}`, "--parent-pid", String(process.pid)],
                      { stdio: "ignore" });
  children.push(child);
  return child;
}
function startProgram(port, extra = [], command = ["web", "--listen"]) {
  const [file, args] = program_(["--port", portOf(1), "--port", portOf(2), ...command,
                                 `127.0.0.1:${port}`, ...extra]);
  const child = spawn(file, args, { stdio: ["ignore", "ignore", "pipe"] });
  child.stderrText = "";
  child.stderr.on("data", (d) => { child.stderrText += d; });
  children.push(child);
  return child;
}
const received = (n) => existsSync(`${work}/rec${n}`) ? readFileSync(`${work}/rec${n}`, "latin1") : "";
const count = (text, what) => text.split(what).length - 1;
async function serving(port) {
  return until(async () => (await fetch(`http://127.0.0.1:${port}/api/session`)).status !== 0, 8000);
}

const browser = await chromium.launch({
  executablePath: process.env.NIMLA_CHROMIUM || "/usr/bin/chromium",
  args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking",
         "--disable-component-update", "--no-first-run"],
});
const problems = [];
async function open(url, viewport = { width: 1200, height: 900 }) {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  // A 401 before the login and a refused connection while the program restarts are
  // what the page expects; anything else is a fault.
  page.on("console", (m) => {
    const text = m.text();
    if (m.type() === "error" && !text.includes("status of 401") && !text.includes("ERR_CONNECTION_REFUSED")) {
      problems.push(`console: ${text}`);
    }
  });
  page.on("pageerror", (e) => problems.push(`script error: ${e.message}`));
  page.on("request", (r) => { if (!r.url().startsWith(url)) problems.push(`request outside: ${r.url()}`); });
  await page.goto(url);
  return page;
}
const card = (page, id) => page.locator("section.card", { has: page.locator(".id", { hasText: new RegExp(`^${id}$`) }) });

try {
  startSimulator(1);
  let sim2 = startSimulator(2);
  await until(() => existsSync(linkOf(1)) && existsSync(linkOf(2)));
  const port = await freePort();
  let program = startProgram(port);
  await serving(port);
  const url = `http://127.0.0.1:${port}/`;
  const id1 = wine ? `com${comBase}` : `${work.replace(/[^A-Za-z0-9]+/g, "-").replace(/^-|-$/g, "").toLowerCase()}-sim1`;
  const id2 = wine ? `com${comBase + 1}` : id1.replace(/sim1$/, "sim2");

  const page = await open(url);
  check("the page shows a card for each module",
        await until(async () => (await page.locator("section.card").count()) === 2));
  const shown = async () => [await card(page, id1).locator(".identity").textContent(),
                             await card(page, id1).locator("dd[data-field=temp1]").textContent()];
  check("each card shows its module's serial and readings",
        await until(async () => (await card(page, id1).locator(".identity").textContent()).includes("SIM00001") &&
                                (await card(page, id2).locator(".identity").textContent()).includes("SIM00002") &&
                                (await card(page, id1).locator("dd[data-field=temp1]").textContent()) === "21.500 °C"),
        JSON.stringify(await shown()));
  check("without users nobody is asked to log in",
        !(await page.locator("#login").isVisible()) && !(await page.getByRole("button", { name: "Log out" }).isVisible()));
  check("a card says its module is online",
        await until(async () => (await card(page, id1).locator(".availability").textContent()).startsWith("online")));
  const relay1 = card(page, id1).getByRole("switch", { name: "Relay 1" });
  check("a relay starts unknown (aria-checked mixed)", (await relay1.getAttribute("aria-checked")) === "mixed");
  await relay1.click();
  check("a relay clicked reaches the module's line as $LU,REL,1,1",
        await until(() => received(1).includes("$LU,REL,1,1")));
  check("the switch shows ON once written",
        await until(async () => (await relay1.getAttribute("aria-checked")) === "true" &&
                                (await relay1.textContent()).includes("ON")));
  check("the other module got nothing", !received(2).includes("$LU,REL"));

  const second = await open(url);
  await until(async () => (await second.locator("section.card").count()) === 2);
  check("a second page shows what the first switched",
        await until(async () => (await card(second, id1).getByRole("switch", { name: "Relay 1" }).getAttribute("aria-checked")) === "true"));
  await card(second, id1).getByRole("switch", { name: "Relay 2" }).click();
  check("the first page sees the second's command",
        await until(async () => (await card(page, id1).getByRole("switch", { name: "Relay 2" }).getAttribute("aria-checked")) === "true"));

  // The slider sends once, when it is let go, whatever it passed over.
  const slider = card(page, id1).getByRole("slider", { name: "PWM" });
  const box = await slider.boundingBox();
  const pwmBefore = count(received(1), "$LU,PWM,");
  await page.mouse.move(box.x + 2, box.y + box.height / 2);
  await page.mouse.down();
  for (let i = 1; i <= 10; i++) await page.mouse.move(box.x + (box.width * i) / 14, box.y + box.height / 2);
  await page.mouse.up();
  await until(() => count(received(1), "$LU,PWM,") > pwmBefore);
  await sleep(700);
  check("the slider sends its value once, at release", count(received(1), "$LU,PWM,") === pwmBefore + 1,
        `${count(received(1), "$LU,PWM,") - pwmBefore} PWM commands`);
  check("the card shows the duty written",
        await until(async () => /\d+ %/.test(await card(page, id1).locator(".pwm output").textContent())));

  // By keyboard alone: Tab to a switch, Space.
  const relay3 = card(page, id2).getByRole("switch", { name: "Relay 3" });
  await relay3.focus();
  await page.keyboard.press("Space");
  check("a switch works from the keyboard", await until(() => received(2).includes("$LU,REL,3,1")));

  if (screenshot) await page.screenshot({ path: screenshot, fullPage: true });

  // A module that goes away is not shown online, and comes back.
  sim2.kill("SIGKILL");
  check("a module killed is not online on the page within 6 s",
        await until(async () => !(await card(page, id2).locator(".availability").textContent()).startsWith("online"), 6000));
  sim2 = startSimulator(2);
  check("it is online again once it is back",
        await until(async () => (await card(page, id2).locator(".availability").textContent()).startsWith("online"), 15000));

  // The program restarts: the page says it is away, then is live again by itself.
  program.kill("SIGTERM");
  check("the page says when the program is away",
        await until(async () => (await page.locator("#link").textContent()).includes("away"), 5000));
  program = startProgram(port);
  check("the page reconnects after the program restarts",
        await until(async () => (await page.locator("#link").textContent()) === "live" &&
                                (await card(page, id1).locator(".availability").textContent()).startsWith("online"), 15000));
  check("after a restart a relay is unknown again",
        (await card(page, id1).getByRole("switch", { name: "Relay 1" }).getAttribute("aria-checked")) === "mixed");

  const phone = await open(url, { width: 390, height: 844 });
  await until(async () => (await phone.locator("section.card").count()) === 2);
  const a = await phone.locator("section.card").nth(0).boundingBox();
  const b = await phone.locator("section.card").nth(1).boundingBox();
  check("at phone width the cards are one column", a.x === b.x && b.y > a.y && a.x + a.width <= 390);
  // /metrics as Prometheus reads it: its own parser (python3-prometheus-client).
  const prometheus = (text) => {
    try {
      return execFileSync("/usr/bin/python3", ["-c", [
        "import sys",
        "from prometheus_client.parser import text_string_to_metric_families as read",
        "for f in read(sys.stdin.read()):",
        "    for s in f.samples: print(s.name, s.labels.get('module'), s.value)",
      ].join("\n")], { input: text }).toString();
    } catch (e) { return `unreadable: ${e.stderr}`; }
  };
  const parsed = prometheus(await (await fetch(`${url}metrics`)).text());
  check("Prometheus's parser reads /metrics, a line per module and value",
        parsed.includes(`nimla_module_frames_total ${id1} `) && parsed.includes(`nimla_module_online ${id2} 1.0`) &&
        parsed.includes(`nimla_module_commands_written_total ${id1} 0.0`), parsed);
  program.kill("SIGTERM");

  // The page beside the Modbus gateway, on the same modules: its /metrics has the
  // gateway's lines too.
  const modbusPort = await freePort();
  const webPort = await freePort();
  program = startProgram(modbusPort, ["--web", `127.0.0.1:${webPort}`], ["modbus", "--listen"]);
  await serving(webPort);
  await until(async () => count(await (await fetch(`http://127.0.0.1:${webPort}/api/modules`)).text(),
                                '"availability":"online"') === 2, 10000);
  try {
    execFileSync("mbpoll", ["-m", "tcp", "-a", "1", "-r", "1", "-c", "2", "-t", "3", "-p", String(modbusPort),
                            "127.0.0.1", "-1"], { stdio: "ignore" });
  } catch (e) { /* the count below says */ }
  const beside = prometheus(await (await fetch(`http://127.0.0.1:${webPort}/metrics`)).text());
  check("modbus --web serves the page, and /metrics counts the gateway's requests",
        /nimla_modbus_requests_total None [1-9]/.test(beside) && beside.includes(`nimla_module_online ${id1} 1.0`), beside);
  program.kill("SIGTERM");
  await sleep(300);

  // --read-only: the page shows no switch, and a write is refused.
  const readOnlyPort = await freePort();
  program = startProgram(readOnlyPort, ["--read-only"]);
  await serving(readOnlyPort);
  const watching = await open(`http://127.0.0.1:${readOnlyPort}/`);
  check("with --read-only the page shows the cards and no switch",
        await until(async () => (await watching.locator("section.card").count()) === 2, 8000) &&
        (await watching.getByRole("switch").count()) === 0 && (await watching.getByRole("slider").count()) === 0);
  const refused = await fetch(`http://127.0.0.1:${readOnlyPort}/api/modules/${id1}/relay/3`, { method: "PUT", body: "ON" });
  check("and a write gets 403", refused.status === 403);
  program.kill("SIGTERM");
  await sleep(300);

  // With users: the login.
  const users = `${work}/users`;
  execFileSync(...program_(["web-user", "add", "ada", "--users", fileOf(users)]), { input: "right horse\n" });
  execFileSync(...program_(["web-user", "add", "vic", "--role", "viewer", "--users", fileOf(users)]),
               { input: "viewer pass\n" });
  const port2 = await freePort();
  program = startProgram(port2, ["--users", fileOf(users)]);
  await serving(port2);
  const url2 = `http://127.0.0.1:${port2}/`;
  // A password takes a quarter of a second to check: nothing else waits for it.
  const order = [];
  const checking = fetch(`${url2}api/login`, {
    method: "POST", headers: { Origin: url2.replace(/\/$/, ""), "Content-Type": "text/plain" },
    body: JSON.stringify({ user: "nobody", password: "guess" }),
  }).then((r) => order.push(`login ${r.status}`));
  await sleep(50);
  await fetch(`${url2}api/session`).then((r) => order.push(`session ${r.status}`));
  await checking;
  check("a password being checked holds no other request up", order.join(", ") === "session 401, login 401",
        order.join(", "));
  const login = await open(url2);
  check("with users the page asks for a login", await until(() => login.locator("#login").isVisible()));
  await login.fill("#user", "ada");
  await login.fill("#password", "wrong");
  await login.click("#login button[type=submit]");
  check("a wrong password is refused",
        await until(async () => (await login.locator("#login-error").textContent()).includes("wrong")));
  await login.fill("#user", "ada");
  await login.fill("#password", "right horse");
  await login.click("#login button[type=submit]");
  check("an admin logs in and sees the switches",
        await until(async () => (await login.getByRole("switch", { name: "Relay 4" }).count()) === 2, 8000));
  const cookies = await login.context().cookies();
  const session = cookies.find((c) => c.name === "nimla_session");
  check("the session cookie is HttpOnly and SameSite=Strict",
        session && session.httpOnly && session.sameSite === "Strict");
  const foreign = await login.request.put(`${url2}api/modules/${id1}/relay/4`,
                                          { data: "ON", headers: { Origin: "http://elsewhere.example" } });
  check("a write from another origin is refused (403)", foreign.status() === 403);
  await login.getByRole("button", { name: "Log out" }).click();
  check("logout shows the login again", await until(() => login.locator("#login").isVisible()));
  const after = await fetch(`${url2}api/modules`, { headers: { Cookie: `nimla_session=${session.value}` } });
  check("logout ends the session", after.status === 401);

  const viewer = await open(url2);
  await viewer.fill("#user", "vic");
  await viewer.fill("#password", "viewer pass");
  await viewer.click("#login button[type=submit]");
  check("a viewer sees the cards",
        await until(async () => (await viewer.locator("section.card").count()) === 2, 8000));
  check("a viewer sees no switch", (await viewer.getByRole("switch").count()) === 0 &&
                                   (await viewer.getByRole("slider").count()) === 0);
  const put = await viewer.request.put(`${url2}api/modules/${id1}/relay/4`,
                                       { data: "ON", headers: { Origin: url2.replace(/\/$/, "") } });
  check("a viewer's PUT gets 403", put.status() === 403);
  await sleep(300);
  check("nothing refused reached a module", !received(1).includes("$LU,REL,4"));
  check("no console error, script error or request outside the program", problems.length === 0,
        problems.join("; "));
} catch (e) {
  check("the run", false, e.stack);
} finally {
  await browser.close();
  for (const child of children) child.kill("SIGTERM");
}
process.exit(failed === 0 ? 0 : 1);
