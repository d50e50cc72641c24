// The telemetry panels: one uPlot chart each, on one shared time axis. Each
// chart is handed only a few points per pixel column (the smallest and the
// largest value of the frames that fall there), so drawing costs the same
// for a hundred frames as for millions; what the cursor shows is read from
// the frames themselves. Restarts of the satellite's clock and increases of
// the reset counters are marked across every panel.

"use strict";

const CwPlots = (() => {
  const { SWITCHES, COUNTERS, REALS, DEGREE } = CwTable;
  const COLORS = ["#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#8c564b", "#e377c2", "#17becf"];
  const RESTART_COLOR = "#c00000";
  const RESET_COLOR = "#e08000";
  // A switch is drawn as a strip in its own lane: ON raises it.
  const SWITCH_HEIGHT = 0.7;

  // The time axis counts whole seconds, as the satellite's clock does, and
  // writes them as the table does (up to ten digits: 4294967295). Its ticks
  // stand at least the widest label and a gap apart, so that labels of any
  // size never run into each other; uPlot's fixed spacing fits five digits.
  const TIME_INCRS = [];
  for (let decade = 1; decade <= 1e10; decade *= 10) TIME_INCRS.push(decade, 2 * decade, 5 * decade);
  const TICK_GAP = 24; // [px] between two labels, about two digits
  const measure = document.createElement("canvas").getContext("2d");

  // The width in CSS pixels of `text` in the font of axis `axisIdx`, which
  // uPlot holds scaled by the pixel ratio.
  function labelWidth(u, axisIdx, text) {
    measure.font = u.axes[axisIdx].font[0];
    return measure.measureText(text).width / (window.devicePixelRatio || 1);
  }

  const timeLabel = (v) => String(Math.round(v));

  function timeAxis() {
    return {
      label: "time axis [s] (satellite time; restarts placed after each other)",
      incrs: TIME_INCRS,
      space: (u, axisIdx, min, max) =>
        Math.max(labelWidth(u, axisIdx, timeLabel(min)), labelWidth(u, axisIdx, timeLabel(max))) + TICK_GAP,
      values: (u, splits) => splits.map(timeLabel),
    };
  }

  // Where the time axis' labels of chart `u` stand: each one's text and its
  // left and right edge in CSS pixels, for seeing that none overlap.
  function timeLabels(u) {
    const axis = u.axes[0];
    return (axis._splits ?? []).map((split, k) => {
      const text = axis._values[k];
      const middle = u.valToPos(split, "x");
      const half = labelWidth(u, 0, text) / 2;
      return { text, left: middle - half, right: middle + half };
    });
  }

  // What each panel shows: its series, as functions of a frame's index.
  function panelsFor(frames) {
    const c = frames.columns;
    const real = (k) => (i) => c.reals[k][i] / 1000;
    return [
      {
        title: "Bus voltage and current",
        scales: { V: { label: "vv [V]" }, A: { label: "vc [A]", side: 1 } },
        series: [
          { label: "vv [V]", scale: "V", value: real(0) },
          { label: "vc [A]", scale: "A", value: real(1) },
        ],
      },
      {
        title: `Temperatures [${DEGREE}]`,
        scales: { T: { label: `[${DEGREE}]` } },
        series: REALS.slice(2).map((r, k) => ({ label: r.key, scale: "T", value: real(2 + k) })),
      },
      {
        title: "Switches (strip raised: ON)",
        height: 250,
        scales: { S: { label: "", lanes: SWITCHES, range: [-0.2, SWITCHES.length] } },
        series: SWITCHES.map((name, s) => ({
          label: name,
          scale: "S",
          stepped: true,
          value: (i) => s + SWITCH_HEIGHT * ((c.switches[i] >> s) & 1),
        })),
      },
      {
        title: "Reset counters",
        height: 200,
        scales: { R: { label: "count" } },
        series: COUNTERS.map((name, k) => ({
          label: name,
          scale: "R",
          stepped: true,
          value: (i) => c.counters[k][i],
        })),
      },
    ];
  }

  // The points one chart draws for frames with x in [min, max] across
  // `columns` pixel columns: every frame when there are few, else per column
  // the first and last frame's x with the series' smallest and largest value.
  function pointsFor(frames, panel, min, max, columns) {
    const xs = frames.columns.x;
    // One frame beyond each end, so that lines run to the edges.
    const from = Math.max(0, frames.lowerBound(min) - 1);
    const to = Math.min(frames.length, frames.lowerBound(max) + 1);
    const count = to - from;
    const data = [[], ...panel.series.map(() => [])];
    if (count <= 2 * columns) {
      for (let i = from; i < to; ++i) {
        data[0].push(xs[i]);
        panel.series.forEach((s, k) => data[k + 1].push(s.value(i)));
      }
      return data;
    }
    for (let b = 0; b < columns; ++b) {
      const first = from + Math.floor((b * count) / columns);
      const end = from + Math.floor(((b + 1) * count) / columns);
      if (end <= first) continue;
      data[0].push(xs[first], xs[end - 1]);
      panel.series.forEach((s, k) => {
        const [low, high] = s.minmax.over(first, end);
        data[k + 1].push(low, high);
      });
    }
    return data;
  }

  // The markers: x, colour and label of each restart and reset increase.
  function markersFor(reader) {
    const xs = reader.frames.columns.x;
    const markers = [
      ...reader.restarts.map((i) => ({ frame: i, x: xs[i], color: RESTART_COLOR, label: "restart" })),
      ...reader.resets.map((r) => ({
        frame: r.frame,
        x: xs[r.frame],
        color: RESET_COLOR,
        label: `rs_${COUNTERS[r.counter]}`,
      })),
    ];
    return markers.sort((a, b) => a.x - b.x);
  }

  // Draws the markers within the chart's x range: a line each (one per
  // pixel at most), and labels where there is room for them. Where they
  // stand closer than a few pixels on average, each is only a tick along the
  // top, so that they do not hide the data.
  function drawMarkers(u, markers) {
    const { left, top, width, height } = u.bbox;
    const min = u.scales.x.min;
    const max = u.scales.x.max;
    const ctx = u.ctx;
    const ratio = window.devicePixelRatio || 1;
    let shown = 0;
    for (const m of markers) shown += m.x >= min && m.x <= max;
    const dense = shown * 6 * ratio > width;
    const length = dense ? 8 * ratio : height;
    ctx.save();
    ctx.font = `${11 * ratio}px sans-serif`;
    ctx.textBaseline = "top";
    let lastLine = -Infinity;
    let labelEnd = -Infinity;
    let labelRow = 0;
    for (const m of markers) {
      if (m.x < min || m.x > max) continue;
      const px = Math.round(left + ((m.x - min) / (max - min)) * width);
      if (px - lastLine < 1) continue;
      lastLine = px;
      ctx.strokeStyle = m.color;
      ctx.lineWidth = ratio;
      ctx.setLineDash(m.label === "restart" ? [6 * ratio, 3 * ratio] : [2 * ratio, 2 * ratio]);
      ctx.beginPath();
      ctx.moveTo(px + 0.5, top);
      ctx.lineTo(px + 0.5, top + length);
      ctx.stroke();
      if (dense) continue;
      // Labels take turns on two rows before one is left out.
      const textWidth = ctx.measureText(m.label).width;
      if (px + 3 > labelEnd) labelRow = 0;
      else if (labelRow === 0) labelRow = 1;
      else continue;
      ctx.fillStyle = m.color;
      // Near the right edge the label goes to the left of its line.
      const textX = px + 3 * ratio + textWidth > left + width ? px - 3 * ratio - textWidth : px + 3 * ratio;
      ctx.fillText(m.label, textX, top + (2 + 13 * labelRow) * ratio);
      if (labelRow === 0) labelEnd = px + 3 * ratio + textWidth;
    }
    ctx.restore();
  }

  // Builds the charts in `container` for what `reader` has read. `onHover`
  // gets the index of the frame nearest to the cursor.
  function create(container, reader, onHover) {
    const frames = reader.frames;
    const panels = panelsFor(frames);
    for (const panel of panels) {
      for (const s of panel.series) s.minmax = new CwTable.RangeMinMax(frames.length, s.value);
    }
    const markers = markersFor(reader);
    const full = { min: frames.columns.x[0], max: frames.columns.x[frames.length - 1] };
    if (full.max <= full.min) full.max = full.min + 1;
    let view = { ...full };
    const charts = [];

    const width = () => Math.max(300, container.clientWidth - 8);
    const showRange = (min, max) => {
      view = { min, max };
      for (const { chart, panel } of charts) {
        chart.batch(() => {
          chart.setData(pointsFor(frames, panel, min, max, chart.bbox.width || width()), false);
          chart.setScale("x", { min, max });
        });
      }
    };

    for (const panel of panels) {
      const box = document.createElement("section");
      box.className = "panel";
      const heading = document.createElement("h2");
      heading.textContent = panel.title;
      box.append(heading);
      container.append(box);

      const scales = { x: { time: false } };
      const axes = [timeAxis()];
      for (const [key, scale] of Object.entries(panel.scales)) {
        scales[key] = scale.range ? { range: scale.range } : { auto: true };
        const axis = { scale: key, label: scale.label, side: scale.side === 1 ? 1 : 3 };
        if (scale.side === 1) axis.grid = { show: false };
        if (scale.lanes) {
          axis.splits = () => scale.lanes.map((_, s) => s + SWITCH_HEIGHT / 2);
          axis.values = (_, splits) => splits.map((v) => scale.lanes[Math.round(v - SWITCH_HEIGHT / 2)]);
          axis.grid = { show: false };
        }
        axes.push(axis);
      }
      const options = {
        width: width(),
        height: panel.height ?? 170,
        scales,
        axes,
        legend: { show: true, live: false },
        series: [
          {},
          ...panel.series.map((s, k) => ({
            label: s.label,
            scale: s.scale,
            stroke: COLORS[k % COLORS.length],
            width: 1.25,
            points: { show: false },
            paths: s.stepped ? uPlot.paths.stepped({ align: 1 }) : undefined,
          })),
        ],
        cursor: {
          sync: { key: "cw" },
          points: { show: false },
          drag: { x: true, y: false, setScale: false },
          bind: {
            dblclick: () => () => {
              showRange(full.min, full.max);
              return null;
            },
          },
        },
        hooks: {
          setSelect: [
            (u) => {
              if (u.select.width < 3) return;
              const min = u.posToVal(u.select.left, "x");
              const max = u.posToVal(u.select.left + u.select.width, "x");
              u.setSelect({ left: 0, top: 0, width: 0, height: 0 }, false);
              showRange(min, max);
            },
          ],
          setCursor: [
            (u) => {
              if (u.cursor.left == null || u.cursor.left < 0) return;
              onHover(frames.nearest(u.posToVal(u.cursor.left, "x")));
            },
          ],
          draw: [(u) => drawMarkers(u, markers)],
        },
      };
      const data = pointsFor(frames, panel, view.min, view.max, options.width);
      const chart = new uPlot(options, data, box);
      chart.setScale("x", { min: view.min, max: view.max });
      charts.push({ chart, panel });
    }

    const resize = () => {
      for (const { chart } of charts) chart.setSize({ width: width(), height: chart.height });
      showRange(view.min, view.max);
    };
    window.addEventListener("resize", resize);

    return {
      markers,
      showRange,
      view: () => ({ ...view }),
      full: () => ({ ...full }),
      // The points each chart holds now, for seeing that they stay few.
      pointCounts: () => charts.map(({ chart }) => chart.data[0].length),
      timeLabels: () => charts.map(({ chart }) => timeLabels(chart)),
      destroy() {
        window.removeEventListener("resize", resize);
        for (const { chart } of charts) chart.destroy();
        container.replaceChildren();
      },
    };
  }

  return { create };
})();
