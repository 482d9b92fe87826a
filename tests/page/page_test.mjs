// Opens a page of `nimla-cli plot` in Debian's headless Chromium, as a viewer would
// with a double click, and checks what it drew.
//   node page_test.mjs PAGE.html [--points N] [--title TEXT] [--screenshot FILE.png]
//                      [--width W] [--height H] [--fits]
// Fails (exit 1, a line on stderr each) on a console error or warning, an error in a
// script, a dialog (alert), any network request, panels other than the four with
// their series, steps, axis titles and lane levels, a panel whose point count is not
// N, a title that is not TEXT, panels that overlap or run out of the window's width,
// with --fits a page taller than the window, or a screenshot that is blank. Prints
// what it read as JSON on stdout.
import { chromium } from "playwright-core";
import { readFileSync, writeFileSync } from "node:fs";
import { pathToFileURL } from "node:url";
import { resolve } from "node:path";

const args = process.argv.slice(2);
const option = (name) => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : undefined;
};
const file = resolve(args[0]);
const url = pathToFileURL(file).href;
const points = Number(option("--points"));
const width = Number(option("--width") || 1200);
const height = Number(option("--height") || 900);
const fits = args.includes("--fits");

const inputs = ["in1", "in2", "in3", "in4", "in5"];
const wanted = [
  { kind: "temperature", series: ["temp1 (°C)", "temp2 (°C)"], stepped: false, axis: "°C",
    levels: [] },
  { kind: "analog", series: ["adc1", "adc2"], stepped: false, axis: "as sent", levels: [] },
  { kind: "counter", series: ["impulses"], stepped: true, axis: "", levels: [] },
  { kind: "input", series: inputs, stepped: true, axis: "",
    levels: inputs.flatMap((name) => [`${name} 0`, `${name} 1`]) },
];

const problems = [];
const browser = await chromium.launch({
  executablePath: process.env.NIMLA_CHROMIUM || "/usr/bin/chromium",
  args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking",
         "--disable-component-update", "--no-first-run"],
});
try {
  const page = await browser.newPage({ viewport: { width, height } });
  page.on("console", (m) => {
    if (m.type() === "error" || m.type() === "warning") problems.push(`console ${m.type()}: ${m.text()}`);
  });
  page.on("pageerror", (e) => problems.push(`script error: ${e.message}`));
  page.on("dialog", (d) => {
    problems.push(`a dialog opened: ${d.message()}`);
    d.dismiss();
  });
  page.on("request", (r) => {
    if (r.url() !== url) problems.push(`network request: ${r.url()}`);
  });
  const started = Date.now();
  await page.goto(url, { waitUntil: "load" });
  await page.waitForFunction(() => window.nimla && window.nimla.drawnMs !== undefined, null,
                             { timeout: 30000 });
  const read = await page.evaluate(() => ({
    title: document.getElementById("title").textContent,
    summary: document.getElementById("summary").textContent,
    panels: window.nimla.panels(),
    scriptMs: window.nimla.scriptMs,
    // Where each panel is, and how far the page reaches.
    boxes: [...document.querySelectorAll("section.panel")].map((section) => {
      const r = section.getBoundingClientRect();
      return { top: r.top, bottom: r.bottom, right: r.right };
    }),
    pageHeight: document.documentElement.scrollHeight,
    pageWidth: document.documentElement.scrollWidth,
    windowHeight: window.innerHeight,
    windowWidth: window.innerWidth,
    drawnMs: window.nimla.drawnMs,
    // Where each chart's plotting area starts and how wide it is: one time axis for all.
    areas: window.nimla.plots.map((p) => `${p.bbox.left} ${p.bbox.width}`),
    // Pixels of each chart that are not background: lines were drawn.
    inked: window.nimla.plots.map((p) => {
      const { width: w, height: h } = p.ctx.canvas;
      const pixels = p.ctx.getImageData(0, 0, w, h).data;
      let n = 0;
      for (let i = 3; i < pixels.length; i += 4) n += pixels[i] > 0 ? 1 : 0;
      return n;
    }),
  }));
  read.loadMs = Date.now() - started;

  const drawn = read.panels.map(({ kind, series, stepped, axis, levels }) =>
    ({ kind, series, stepped, axis, levels }));
  if (JSON.stringify(drawn) !== JSON.stringify(wanted)) {
    problems.push(`panels: ${JSON.stringify(drawn)}`);
  }
  read.boxes.forEach((box, i) => {
    if (i > 0 && box.top < read.boxes[i - 1].bottom) problems.push(`panel ${i + 1} overlaps panel ${i}`);
  });
  if (new Set(read.areas).size > 1) {
    problems.push(`the panels' time axes do not line up (left and width): ${read.areas.join(", ")}`);
  }
  if (read.pageWidth > read.windowWidth) problems.push(`the page is ${read.pageWidth} px wide in a ${read.windowWidth} px window`);
  if (fits && read.pageHeight > read.windowHeight) {
    problems.push(`the page is ${read.pageHeight} px high: the panels do not fit a ${read.windowHeight} px window`);
  }
  for (const p of read.panels) {
    if (!Number.isNaN(points) && p.points !== points) problems.push(`${p.kind}: ${p.points} points, not ${points}`);
  }
  read.inked.forEach((n, i) => {
    if (n < 500) problems.push(`chart ${i + 1} is empty (${n} pixels drawn)`);
  });
  const title = option("--title");
  if (title !== undefined && read.title !== title) problems.push(`title: '${read.title}', not '${title}'`);
  if (!/ to .* rows, longest gap between rows /.test(read.summary)) problems.push(`summary: '${read.summary}'`);

  const shot = option("--screenshot");
  const png = await page.screenshot({ fullPage: true });
  if (shot) writeFileSync(shot, png);
  // Not blank: the picture holds many pixels that are not white, and more than one colour.
  const blank = await browser.newPage();
  const ink = await blank.evaluate(async (b64) => {
    const image = new Image();
    image.src = `data:image/png;base64,${b64}`;
    await image.decode();
    const canvas = document.createElement("canvas");
    canvas.width = image.width;
    canvas.height = image.height;
    const ctx = canvas.getContext("2d");
    ctx.drawImage(image, 0, 0);
    const pixels = ctx.getImageData(0, 0, image.width, image.height).data;
    let dark = 0;
    const colours = new Set();
    for (let i = 0; i < pixels.length; i += 4 * 7) {
      if (pixels[i] + pixels[i + 1] + pixels[i + 2] < 600) dark++;
      colours.add((pixels[i] << 16) | (pixels[i + 1] << 8) | pixels[i + 2]);
    }
    return { dark, colours: colours.size };
  }, png.toString("base64"));
  read.screenshot = ink;
  if (ink.dark < 2000 || ink.colours < 8) problems.push(`the screenshot is blank: ${JSON.stringify(ink)}`);
  process.stdout.write(`${JSON.stringify(read)}\n`);
} finally {
  await browser.close();
}
for (const p of problems) process.stderr.write(`page_test: ${p}\n`);
process.exit(problems.length === 0 ? 0 : 1);
