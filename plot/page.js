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
  const lane = 2;  // the input lines are stacked this far apart: their levels evenly spaced
  // A counter and the input lines change at a row and hold until the next: steps.
  // The module's analog scale is not known: its values are drawn as it sends them.
  // Heights: the panels share the window's height in these proportions, down to the
  // smallest height at which each stays readable (below that, the page scrolls).
  const panels = [
    { kind: "temperature", title: "Temperatures", share: 1, least: 150 },
    { kind: "analog", title: "Analog inputs", axis: "as sent", share: 1, least: 150 },
    { kind: "counter", title: "Impulse counter", stepped: true, share: 1, least: 150 },
    { kind: "input", title: "Input lines", stacked: true, stepped: true, share: 1.6, least: 240 },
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
        paths: panel.stepped ? uPlot.paths.stepped({ align: 1 }) : undefined,
        value: (u, v) => (v == null ? "-" : panel.stacked ? String(Math.round(v - offset)) : String(v)),
      });
      lines.push(panel.stacked ? values.map((v) => (v == null ? null : v + offset)) : values);
    });
    // Every panel's y axis takes the same room, its label's too (uPlot leaves none for an
    // axis without one): the panels' time axes line up.
    const axes = [{}, { label: unit || panel.axis || "", size: 60 }];
    const scales = { x: { time: true } };
    // A lane a line, with its two levels named: a flat line says whether it is 0 or 1.
    const levels = panel.stacked ? columns.flatMap((c, n) => [n * lane, n * lane + 1]) : [];
    const levelNames = levels.map((at) =>
      `${columns[Math.floor(at / lane)].field.name} ${Math.round(at % lane)}`);
    if (panel.stacked) {
      scales.y = { range: [-0.3, (columns.length - 1) * lane + 1.3] };
      axes[1] = { label: "", size: 60, splits: () => levels, values: () => levelNames };
    }

    const section = document.createElement("section");
    section.className = "panel";
    const heading = document.createElement("h2");
    heading.textContent = panel.title;
    section.appendChild(heading);
    document.getElementById("panels").appendChild(section);
    const plot = new uPlot({
      width: width(),
      height: panel.least,
      series,
      axes,
      scales,
      cursor: { sync: { key: "nimla" } },
      hooks: { setScale: [followX] },
    }, lines, section);
    plot.nimlaPanel = panel;
    plot.nimlaLevels = levelNames;
    plots.push(plot);
  }

  // The charts take what the window's height leaves after the title, the headings,
  // the legends and the footer.
  const fit = () => {
    const charts = plots.reduce((sum, p) => sum + p.height, 0);
    // The body's own height: the root's is never less than the window's.
    const style = getComputedStyle(document.body);
    const rest = document.body.getBoundingClientRect().height + parseFloat(style.marginTop) +
      parseFloat(style.marginBottom) - charts;
    const shares = plots.reduce((sum, p) => sum + p.nimlaPanel.share, 0);
    const spare = Math.max(0, window.innerHeight - rest - 4);
    for (const plot of plots) {
      const { share, least } = plot.nimlaPanel;
      plot.setSize({ width: width(), height: Math.max(least, Math.floor((spare * share) / shares)) });
    }
  };
  window.addEventListener("resize", fit);

  // Read by the tests and the benchmark: what was drawn, and how long it took.
  window.nimla = {
    plots,
    panels: () => plots.map((p) => ({
      kind: p.nimlaPanel.kind,
      series: p.series.slice(1).map((s) => s.label),
      points: p.data[0].length,
      stepped: Boolean(p.nimlaPanel.stepped),
      axis: p.axes[1].label || "",
      levels: p.nimlaLevels,
    })),
    scriptMs: performance.now() - started,
  };
  // uPlot lays its charts out after this script: the heights are shared out once
  // that is done, before the first frame is drawn.
  requestAnimationFrame(() => {
    fit();
    requestAnimationFrame(() => {
      window.nimla.drawnMs = performance.now();
    });
  });
})();
