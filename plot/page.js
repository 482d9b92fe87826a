// Draws the log held by the page's JSON: a panel for each kind of reading, all on one
// x axis (host_time, in the viewer's local time) that they zoom together. Everything
// read from the data is shown as text, never as markup.
(function () {
  "use strict";
  const started = performance.now();
  const data = JSON.parse(document.getElementById("nimla-data").textContent);

  const two = (n) => String(n).padStart(2, "0");
  const localTime = (ms) => {
    const d = new Date(ms);
    return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ` +
      `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
  };
  const duration = (ms) => {
    if (ms < 1000) return `${ms} ms`;
    let s = Math.round(ms / 1000);
    const parts = [];
    for (const [size, unit] of [[86400, "d"], [3600, "h"], [60, "min"]]) {
      if (s >= size) {
        parts.push(`${Math.floor(s / size)} ${unit}`);
        s %= size;
      }
    }
    if (s > 0 || parts.length === 0) parts.push(`${s} s`);
    return parts.join(" ");
  };

  document.title = `${data.name}: Nimla plot`;
  document.getElementById("title").textContent = data.name;
  document.getElementById("summary").textContent =
    `${localTime(data.first)} to ${localTime(data.last)} (local time), ` +
    `${data.rows.toLocaleString("en")} rows, longest gap between rows ` +
    `${duration(data.longestGap)}`;

  const colours = ["#d62728", "#1f77b4", "#2ca02c", "#9467bd", "#ff7f0e"];
  const lane = 1.5;  // the input lines are stacked this far apart
  const panels = [
    { kind: "temperature", title: "Temperatures" },
    { kind: "analog", title: "Analog inputs" },
    { kind: "counter", title: "Impulse counter" },
    { kind: "input", title: "Input lines", stacked: true },
  ];

  const width = () => Math.max(480, document.body.clientWidth);
  const plots = [];
  let syncing = false;
  // Zooming one panel zooms them all; a double click on one resets them all.
  const followX = (u, key) => {
    if (key !== "x" || syncing) return;
    syncing = true;
    for (const other of plots) {
      if (other !== u) other.setScale("x", { min: u.scales.x.min, max: u.scales.x.max });
    }
    syncing = false;
  };

  for (const panel of panels) {
    const columns = [];
    data.fields.forEach((field, i) => {
      if (field.kind === panel.kind) columns.push({ field, values: data.y[i] });
    });
    if (columns.length === 0) continue;
    const unit = columns[0].field.unit;
    const series = [{ label: "time", value: (u, v) => (v == null ? "-" : localTime(v * 1000)) }];
    const lines = [data.x];
    columns.forEach(({ field, values }, n) => {
      const offset = panel.stacked ? n * lane : 0;
      series.push({
        label: unit ? `${field.name} (${unit})` : field.name,
        stroke: colours[n % colours.length],
        width: 1.5,
        spanGaps: false,
        paths: panel.stacked ? uPlot.paths.stepped({ align: 1 }) : undefined,
        value: (u, v) => (v == null ? "-" : panel.stacked ? String(Math.round(v - offset)) : String(v)),
      });
      lines.push(panel.stacked ? values.map((v) => (v == null ? null : v + offset)) : values);
    });
    const axes = [{}, { label: unit || undefined, size: 60 }];
    const scales = { x: { time: true } };
    if (panel.stacked) {
      const lanes = columns.length;
      scales.y = { range: [-0.3, (lanes - 1) * lane + 1.3] };
      axes[1] = {
        size: 60,
        // A lane a line, named at its middle; 0 at its bottom, 1 at its top.
        splits: () => columns.map((c, n) => n * lane + 0.5),
        values: (u, splits) => splits.map((s) => columns[Math.floor(s / lane)].field.name),
        grid: { show: false },
      };
    }

    const section = document.createElement("section");
    section.className = "panel";
    const heading = document.createElement("h2");
    heading.textContent = panel.title;
    section.appendChild(heading);
    document.getElementById("panels").appendChild(section);
    const plot = new uPlot({
      width: width(),
      height: panel.stacked ? 260 : 220,
      series,
      axes,
      scales,
      cursor: { sync: { key: "nimla" } },
      hooks: { setScale: [followX] },
    }, lines, section);
    plot.nimlaKind = panel.kind;
    plots.push(plot);
  }

  window.addEventListener("resize", () => {
    for (const plot of plots) plot.setSize({ width: width(), height: plot.height });
  });

  // Read by the tests and the benchmark: what was drawn, and how long it took.
  window.nimla = {
    plots,
    panels: () => plots.map((p) => ({
      kind: p.nimlaKind,
      series: p.series.slice(1).map((s) => s.label),
      points: p.data[0].length,
    })),
    scriptMs: performance.now() - started,
  };
  requestAnimationFrame(() => {
    window.nimla.drawnMs = performance.now();
  });
})();
