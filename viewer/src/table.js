// Reads the decoder's tables (outputCW.csv) into columns of numbers, one
// file after another as one sequence of frames, and answers the questions the
// plots ask of them: where each frame goes on the time axis, where the
// satellite's clock restarted and a reset counter went up, and the smallest
// and largest value of a series between two frames.
//
// A table is read as the decoder writes it (CR LF rows, the degree sign in
// the header as the Shift_JIS bytes 0x81 0x8E) and as a spreadsheet saves it
// again (LF rows, a UTF-8 header with or without byte-order mark, numbers
// without trailing zeros). Rows are read from the bytes as they stream in,
// so that a table of millions of rows needs no more than its columns.

"use strict";

const CwTable = (() => {
  const DEGREE = "\u2103";
  const SWITCHES = ["TRP", "FSK", "QPSK", "CAM", "CDH", "3.5V", "heat", "force"];
  const COUNTERS = ["FMR", "CDH", "CW", "EPS", "SG"];
  const REALS = [
    { key: "vv", unit: "V" },
    { key: "vc", unit: "A" },
    { key: "vt1", unit: DEGREE },
    { key: "vt2", unit: DEGREE },
    { key: "rg1", unit: DEGREE },
    { key: "rg2", unit: DEGREE },
  ];
  // The columns in the decoder's order: the satellite time, the switches,
  // the reset counters, then the reals.
  const TITLES = [
    "sattime(dec)",
    ...SWITCHES.map((s) => `sw_${s}`),
    ...COUNTERS.map((c) => `rs_${c}`),
    ...REALS.map((r) => `${r.key}[${r.unit}]`),
  ];
  const FIRST_COUNTER = 1 + SWITCHES.length;
  const FIRST_REAL = FIRST_COUNTER + COUNTERS.length;

  const CR = 13;
  const LF = 10;
  const COMMA = 44;
  const MINUS = 45;
  const POINT = 46;
  const ZERO = 48;

  // Reads the number in bytes[start, end): an optional minus, digits, and,
  // where `decimals` allows, a point and up to that many more digits. Gives
  // the number in units of 10^-decimals, or NaN when the text is no such
  // number.
  function readFixed(bytes, start, end, decimals) {
    let i = start;
    const negative = i < end && bytes[i] === MINUS;
    if (negative) ++i;
    let value = 0;
    let digits = 0;
    for (; i < end && bytes[i] >= ZERO && bytes[i] <= ZERO + 9; ++i, ++digits) {
      value = value * 10 + (bytes[i] - ZERO);
    }
    if (digits === 0) return NaN;
    let places = 0;
    if (i < end && bytes[i] === POINT && decimals > 0) {
      for (++i; i < end && bytes[i] >= ZERO && bytes[i] <= ZERO + 9; ++i) {
        if (++places > decimals) return NaN;
        value = value * 10 + (bytes[i] - ZERO);
      }
      if (places === 0) return NaN;
    }
    if (i !== end || !Number.isSafeInteger(value)) return NaN;
    for (; places < decimals; ++places) value *= 10;
    return negative ? -value : value;
  }

  // The header line as text: the Shift_JIS degree sign becomes the sign
  // itself, the rest is read as UTF-8 (of which ASCII is a part).
  function headerText(bytes) {
    let start = 0;
    if (bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf) start = 3;
    const parts = [];
    let from = start;
    for (let i = start; i + 1 < bytes.length; ++i) {
      if (bytes[i] === 0x81 && bytes[i + 1] === 0x8e) {
        parts.push(new TextDecoder().decode(bytes.subarray(from, i)), DEGREE);
        from = i + 2;
        ++i;
      }
    }
    parts.push(new TextDecoder().decode(bytes.subarray(from)));
    return parts.join("");
  }

  // Why a header is not a decoder table's, or null when it is.
  function headerProblem(text) {
    const titles = text.split(",");
    if (titles.length !== TITLES.length) {
      return `it has ${titles.length} columns where a decoder table has ${TITLES.length}`;
    }
    const i = titles.findIndex((title, k) => title !== TITLES[k]);
    if (i >= 0) {
      return `column ${i + 1} is "${titles[i]}" where a decoder table has "${TITLES[i]}"`;
    }
    return null;
  }

  // All frames, in columns. Reals are kept in thousandths, as the decoder
  // has them, so that every value shown is exactly the table's.
  class Frames {
    constructor(capacity = 1024) {
      this.length = 0;
      this.allocate(capacity);
    }

    allocate(capacity) {
      const old = this.columns;
      this.capacity = capacity;
      this.columns = {
        x: new Float64Array(capacity), // the position on the time axis, in s
        sattime: new Float64Array(capacity),
        switches: new Uint8Array(capacity), // bit i: switch i
        counters: COUNTERS.map(() => new Int32Array(capacity)),
        reals: REALS.map(() => new Int32Array(capacity)),
        file: new Uint16Array(capacity),
        line: new Uint32Array(capacity),
      };
      if (!old) return;
      const copy = (to, from) => to.set(from.subarray(0, this.length));
      for (const key of ["x", "sattime", "switches", "file", "line"]) copy(this.columns[key], old[key]);
      this.columns.counters.forEach((c, k) => copy(c, old.counters[k]));
      this.columns.reals.forEach((c, k) => copy(c, old.reals[k]));
    }

    // A new frame's place, growing the columns when they are full.
    next() {
      if (this.length === this.capacity) this.allocate(this.capacity * 2);
      return this.length++;
    }

    switchOf(i, s) {
      return (this.columns.switches[i] >> s) & 1;
    }
    real(i, r) {
      return this.columns.reals[r][i] / 1000;
    }

    // The twenty values of frame i as the decoder's table writes them.
    texts(i) {
      const c = this.columns;
      return [
        String(c.sattime[i]),
        ...SWITCHES.map((_, s) => String(this.switchOf(i, s))),
        ...COUNTERS.map((_, k) => String(c.counters[k][i])),
        ...REALS.map((_, r) => thousandths(c.reals[r][i])),
      ];
    }

    // The first frame whose x is at least `x`.
    lowerBound(x) {
      const xs = this.columns.x;
      let low = 0;
      let high = this.length;
      while (low < high) {
        const mid = (low + high) >>> 1;
        if (xs[mid] < x) low = mid + 1;
        else high = mid;
      }
      return low;
    }

    // The frame nearest to `x` on the time axis.
    nearest(x) {
      if (this.length === 0) return -1;
      const i = this.lowerBound(x);
      if (i === 0) return 0;
      if (i === this.length) return this.length - 1;
      const xs = this.columns.x;
      return x - xs[i - 1] <= xs[i] - x ? i - 1 : i;
    }
  }

  // Thousandths as "%1.3f" writes them.
  function thousandths(value) {
    const sign = value < 0 ? "-" : "";
    const magnitude = Math.abs(value);
    const fraction = String(magnitude % 1000).padStart(3, "0");
    return `${sign}${Math.floor(magnitude / 1000)}.${fraction}`;
  }

  // Reads tables one after another into one sequence of frames. Satellite
  // time that goes backwards (within a file or from one file to the next)
  // is a restart of the satellite's clock: the new segment is placed after
  // the previous one on the time axis, one frame interval on, so that the
  // axis never folds back.
  class Reader {
    constructor() {
      this.frames = new Frames();
      this.files = []; // names of the files read, drawn or not
      this.messages = []; // { file, line, text }
      this.restarts = []; // frame indices
      this.resets = []; // { frame, counter }
      this.badRows = 0;
      this.stats = null;
      this.offset = 0; // added to sattime to give x, in the current segment
      this.interval = 1; // the last step between frames, in s
    }

    // Reads one file (a Blob, or anything with stream() and name).
    async read(file) {
      const index = this.files.length;
      this.files.push(file.name);
      const start = this.frames.length;
      const state = { header: null, line: 0, firstBad: 0, bad: 0 };
      let carry = new Uint8Array(0);
      const reader = file.stream().getReader();
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        let bytes = value;
        if (carry.length > 0) {
          bytes = new Uint8Array(carry.length + value.length);
          bytes.set(carry);
          bytes.set(value, carry.length);
        }
        const used = this.lines(bytes, index, state);
        carry = bytes.slice(used);
        if (state.header === false) break;
      }
      if (state.header !== false && carry.length > 0) {
        this.line(carry, 0, carry.length, index, state);
      }
      if (state.header === null) {
        this.message(index, 1, "it is empty, where a decoder table starts with its header");
      }
      if (state.header === false) {
        this.frames.length = start; // nothing of a file that is no table is drawn
        return;
      }
      this.badRows += state.bad;
      if (state.bad > 0) {
        const rows = state.bad === 1 ? "1 bad row left out" : `${state.bad} bad rows left out`;
        this.message(index, state.firstBad, `${rows}, the first at this line`);
      }
    }

    message(file, line, text) {
      this.messages.push({ file: this.files[file], line, text });
    }

    // Reads the complete lines in `bytes`; returns where the unread rest
    // begins.
    lines(bytes, file, state) {
      let start = 0;
      for (;;) {
        const end = bytes.indexOf(LF, start);
        if (end < 0) return start;
        this.line(bytes, start, end, file, state);
        start = end + 1;
        if (state.header === false) return start;
      }
    }

    line(bytes, start, end, file, state) {
      ++state.line;
      if (end > start && bytes[end - 1] === CR) --end;
      if (state.header === null) {
        const problem = headerProblem(headerText(bytes.subarray(start, end)));
        state.header = problem === null;
        if (problem) this.message(file, state.line, `not a decoder table: ${problem}`);
        return;
      }
      if (end === start) return; // a blank line holds no row
      if (!this.row(bytes, start, end, file, state.line)) {
        if (state.bad++ === 0) state.firstBad = state.line;
      }
    }

    // Reads one row into a new frame; false, keeping nothing, when any of its
    // values is not what its column holds.
    row(bytes, start, end, file, line) {
      const values = new Array(TITLES.length);
      let column = 0;
      let from = start;
      for (let i = start; i <= end; ++i) {
        if (i < end && bytes[i] !== COMMA) continue;
        if (column === TITLES.length) return false;
        const decimals = column >= FIRST_REAL ? 3 : 0;
        const value = readFixed(bytes, from, i, decimals);
        if (Number.isNaN(value)) return false;
        if (column >= 1 && column < FIRST_COUNTER && value !== 0 && value !== 1) return false;
        values[column++] = value;
        from = i + 1;
      }
      if (column !== TITLES.length) return false;

      const frames = this.frames;
      const i = frames.next();
      const c = frames.columns;
      const sattime = values[0];
      if (i > 0) {
        const step = sattime - c.sattime[i - 1];
        if (step < 0) {
          this.offset = c.x[i - 1] + this.interval - sattime;
          this.restarts.push(i);
        } else if (step > 0) {
          this.interval = step;
        }
      }
      c.sattime[i] = sattime;
      c.x[i] = sattime + this.offset;
      let switches = 0;
      for (let s = 0; s < SWITCHES.length; ++s) switches |= values[1 + s] << s;
      c.switches[i] = switches;
      for (let k = 0; k < COUNTERS.length; ++k) {
        c.counters[k][i] = values[FIRST_COUNTER + k];
        if (i > 0 && c.counters[k][i] > c.counters[k][i - 1]) this.resets.push({ frame: i, counter: k });
      }
      for (let r = 0; r < REALS.length; ++r) c.reals[r][i] = values[FIRST_REAL + r];
      c.file[i] = file;
      c.line[i] = line;
      return true;
    }

    // The summary: per value its minimum, maximum and last; per counter its
    // number of increases.
    summary() {
      const f = this.frames;
      const n = f.length;
      const c = f.columns;
      const range = (get) => {
        if (n === 0) return null;
        let min = Infinity;
        let max = -Infinity;
        for (let i = 0; i < n; ++i) {
          const v = get(i);
          if (v < min) min = v;
          if (v > max) max = v;
        }
        return { min, max, last: get(n - 1) };
      };
      const increases = COUNTERS.map(() => 0);
      for (const reset of this.resets) ++increases[reset.counter];
      return {
        frames: n,
        files: this.files.length,
        sattimeFirst: n ? c.sattime[0] : null,
        sattimeLast: n ? c.sattime[n - 1] : null,
        span: n ? c.x[n - 1] - c.x[0] : 0,
        restarts: this.restarts.length,
        badRows: this.badRows,
        reals: REALS.map((r, k) => ({ key: r.key, unit: r.unit, ...range((i) => c.reals[k][i]) })),
        counters: COUNTERS.map((name, k) => ({
          name,
          ...range((i) => c.counters[k][i]),
          increases: increases[k],
        })),
      };
    }
  }

  // The smallest and largest value of one series over any run of frames,
  // from summaries of blocks of frames, so that a run of a million frames
  // costs a few thousand steps.
  class RangeMinMax {
    static BLOCK = 256;

    constructor(length, value) {
      this.value = value;
      const blocks = Math.ceil(length / RangeMinMax.BLOCK);
      this.min = new Float64Array(blocks);
      this.max = new Float64Array(blocks);
      for (let b = 0; b < blocks; ++b) {
        let min = Infinity;
        let max = -Infinity;
        const end = Math.min(length, (b + 1) * RangeMinMax.BLOCK);
        for (let i = b * RangeMinMax.BLOCK; i < end; ++i) {
          const v = value(i);
          if (v < min) min = v;
          if (v > max) max = v;
        }
        this.min[b] = min;
        this.max[b] = max;
      }
    }

    // [min, max] of frames [from, to).
    over(from, to) {
      const B = RangeMinMax.BLOCK;
      let min = Infinity;
      let max = -Infinity;
      let i = from;
      for (; i < to && i % B !== 0; ++i) {
        const v = this.value(i);
        if (v < min) min = v;
        if (v > max) max = v;
      }
      for (; i + B <= to; i += B) {
        const b = i / B;
        if (this.min[b] < min) min = this.min[b];
        if (this.max[b] > max) max = this.max[b];
      }
      for (; i < to; ++i) {
        const v = this.value(i);
        if (v < min) min = v;
        if (v > max) max = v;
      }
      return [min, max];
    }
  }

  return { TITLES, SWITCHES, COUNTERS, REALS, DEGREE, Reader, RangeMinMax, thousandths };
})();
