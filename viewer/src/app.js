// The page: takes tables from the file picker or from a drop, reads them in
// the order given, and shows the messages, the summary, the panels and the
// frame under the cursor. Nothing leaves the page: the files are read here.

"use strict";

(() => {
  const { TITLES, thousandths } = CwTable;
  const $ = (id) => document.getElementById(id);
  let plots = null;
  let reader = null;

  function showMessages() {
    const list = $("messages");
    list.replaceChildren(
      ...reader.messages.map((m) => {
        const item = document.createElement("li");
        item.textContent = `${m.file}, line ${m.line}: ${m.text}`;
        return item;
      }),
    );
    list.hidden = reader.messages.length === 0;
  }

  function cell(row, text, header = false) {
    const c = document.createElement(header ? "th" : "td");
    c.textContent = text;
    row.append(c);
  }

  function showSummary(summary) {
    const facts = $("facts");
    facts.replaceChildren();
    const fact = (name, value) => {
      const row = document.createElement("tr");
      cell(row, name, true);
      cell(row, value);
      facts.append(row);
    };
    fact("frames", String(summary.frames));
    fact("files", String(summary.files));
    if (summary.frames > 0) {
      fact("satellite time", `${summary.sattimeFirst} to ${summary.sattimeLast}`);
      fact("time span", `${summary.span} s`);
    }
    fact("restarts", String(summary.restarts));
    fact("bad rows", String(summary.badRows));

    const values = $("values");
    values.replaceChildren();
    const head = document.createElement("tr");
    for (const t of ["value", "min", "max", "last", "increases"]) cell(head, t, true);
    values.append(head);
    if (summary.frames === 0) return;
    for (const r of summary.reals) {
      const row = document.createElement("tr");
      cell(row, `${r.key} [${r.unit}]`, true);
      for (const v of [r.min, r.max, r.last]) cell(row, thousandths(v));
      cell(row, "");
      values.append(row);
    }
    for (const c of summary.counters) {
      const row = document.createElement("tr");
      cell(row, `rs_${c.name}`, true);
      for (const v of [c.min, c.max, c.last]) cell(row, String(v));
      cell(row, String(c.increases));
      values.append(row);
    }
  }

  // The frame under the cursor: where it stands and its twenty values as
  // the table writes them.
  function frameInfo(i) {
    if (i < 0) return null;
    const f = reader.frames;
    return {
      file: reader.files[f.columns.file[i]],
      line: f.columns.line[i],
      sattime: f.columns.sattime[i],
      values: Object.fromEntries(f.texts(i).map((t, k) => [TITLES[k], t])),
    };
  }

  function showFrame(i) {
    const info = frameInfo(i);
    if (!info) return;
    $("frame-place").textContent = `${info.file}, line ${info.line}: sattime ${info.sattime}`;
    const row = $("frame-values");
    row.replaceChildren();
    for (const [title, text] of Object.entries(info.values)) {
      const item = document.createElement("span");
      const name = document.createElement("b");
      name.textContent = title;
      item.append(name, ` ${text}`);
      row.append(item);
    }
  }

  async function open(files) {
    if (files.length === 0) return;
    if (plots) plots.destroy();
    plots = null;
    reader = new CwTable.Reader();
    $("status").textContent = `reading ${files.length === 1 ? files[0].name : `${files.length} files`}...`;
    document.body.dataset.state = "reading";
    const started = performance.now();
    for (const file of files) await reader.read(file);
    const summary = reader.summary();
    showMessages();
    showSummary(summary);
    $("frame-place").textContent = summary.frames > 0 ? "move the pointer over a panel" : "";
    $("frame-values").replaceChildren();
    if (summary.frames > 0) plots = CwPlots.create($("panels"), reader, showFrame);
    const seconds = ((performance.now() - started) / 1000).toFixed(2);
    $("status").textContent = `${summary.frames} frames from ${summary.files} file(s) in ${seconds} s`;
    document.body.dataset.state = "ready";
  }

  $("files").addEventListener("change", (e) => open([...e.target.files]));
  document.addEventListener("dragover", (e) => {
    e.preventDefault();
    document.body.classList.add("dropping");
  });
  document.addEventListener("dragleave", () => document.body.classList.remove("dropping"));
  document.addEventListener("drop", (e) => {
    e.preventDefault();
    document.body.classList.remove("dropping");
    open([...e.dataTransfer.files]);
  });

  // What the page has read and shows, for its tests and for the curious.
  window.cwView = {
    summary: () => reader && reader.summary(),
    messages: () => (reader ? reader.messages : []),
    markers: () => (plots ? plots.markers.map(({ x, label }) => ({ x, label })) : []),
    frame: (i) => frameInfo(i),
    nearest: (x) => frameInfo(reader.frames.nearest(x)),
    frameXs: () => Array.from(reader.frames.columns.x.subarray(0, reader.frames.length)),
    view: () => plots && plots.view(),
    full: () => plots && plots.full(),
    showRange: (min, max) => plots && plots.showRange(min, max),
    pointCounts: () => (plots ? plots.pointCounts() : []),
    timeLabels: () => (plots ? plots.timeLabels() : []),
  };
})();
