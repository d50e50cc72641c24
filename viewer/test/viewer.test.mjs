// Opens tables in cw_view.html in a real browser (Debian's Chromium, driven
// by puppeteer-core) through the page's own file input, and checks what the
// page read and shows: the values, the markers, the summary and the
// messages. The tables are made by the built decoder from small logs; the
// screenshots are saved in test/out/ for a person to look at.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath, pathToFileURL } from "node:url";
import puppeteer from "puppeteer-core";

const here = dirname(fileURLToPath(import.meta.url));
const viewer = resolve(here, "..");
const decoder = process.env.CW_DECODER ?? resolve(viewer, "..", "build", "cw_decoder");
const chromium = process.env.CHROMIUM ?? "/usr/bin/chromium";
const out = join(here, "out");
const scratch = mkdtempSync(join(tmpdir(), "cw_view_"));

// A frame line of the receiver log, as the decoder reads it.
function frame({ t, sw = 0, rs = [1, 2, 3, 4, 5], vv = 3700, vc = 500, temps = [2500, -200, 0, -32768] }) {
  const hex = (value, digits) => ((value + 16 ** digits) % 16 ** digits).toString(16).toUpperCase().padStart(digits, "0");
  return `[00:00:00] 02${hex(t, 8)}${hex(sw, 2)}${rs.map((r) => hex(r, 2)).join("")}${hex(vv, 4)}${hex(vc, 4)}${temps.map((v) => hex(v, 4)).join("")}\r\n`;
}

// Runs the decoder on `log` in a directory of its own; gives the table's path.
async function decode(name, log) {
  const dir = join(scratch, name);
  mkdirSync(dir);
  writeFileSync(join(dir, "inputCW.txt"), log);
  const child = spawn(decoder, [], { cwd: dir, stdio: ["ignore", "pipe", "inherit"] });
  await new Promise((done, fail) => {
    let console = "";
    child.stdout.on("data", (bytes) => {
      console += bytes.toString("latin1");
      if (console.includes("Program is finished")) done();
    });
    child.on("exit", () => fail(new Error(`decoder ended early: ${console}`)));
  });
  child.kill();
  return join(dir, "outputCW.csv");
}

// A table made from another by changing its bytes.
function derive(name, from, change) {
  const path = join(scratch, `${name}.csv`);
  writeFileSync(path, change(readFileSync(from)));
  return path;
}

const tables = {};
let browser;
let page;
const requests = [];

before(async () => {
  mkdirSync(out, { recursive: true });
  tables.sample = await decode("sample", readFileSync(resolve(viewer, "..", "sample", "inputCW.txt")));
  // The clock restarts after the third frame; rs_CDH goes up at the third,
  // rs_SG at the fifth.
  tables.restart = await decode(
    "restart",
    [
      frame({ t: 1000 }),
      frame({ t: 1015 }),
      frame({ t: 1030, rs: [1, 3, 3, 4, 5] }),
      frame({ t: 5, rs: [1, 3, 3, 4, 5] }),
      frame({ t: 20, rs: [1, 3, 3, 4, 6] }),
    ].join(""),
  );
  tables.switches = await decode(
    "switches",
    [0x00, 0xff, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80].map((sw, k) => frame({ t: 100 + k, sw })).join(""),
  );
  tables.extremes = await decode(
    "extremes",
    [
      frame({ t: 0, vv: 0xffff, vc: 0, temps: [0x7fff, 0x8000, 0xffff, 0] }),
      frame({ t: 0xffffffff, rs: [255, 0, 0, 0, 0], vv: 0, vc: 0xffff, temps: [0, 0, 1, -1] }),
    ].join(""),
  );
  // A pass of 40 frames 15 s apart at each size of satellite time.
  for (const [name, start] of [
    ["threeDigits", 100],
    ["nineDigits", 123456789],
    ["tenDigits", 4294966000],
  ]) {
    tables[name] = await decode(name, Array.from({ length: 40 }, (_, k) => frame({ t: start + 15 * k })).join(""));
  }
  tables.lfOnly = derive("lf_only", tables.sample, (b) => Buffer.from(b.toString("latin1").replaceAll("\r\n", "\n"), "latin1"));
  // As a spreadsheet saves it again: UTF-8 with a byte-order mark, and
  // numbers without trailing zeros.
  tables.resaved = derive("resaved", tables.sample, (b) => {
    const text = b.toString("latin1").replaceAll("\x81\x8E", "\u2103").replace(/(\d)\.(\d*?)0+(?=[,\r])/g, (m, d, f) => (f ? `${d}.${f}` : d));
    return Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from(text, "utf8")]);
  });
  tables.badHeader = derive("bad_header", tables.sample, (b) => Buffer.from(b.toString("latin1").replace("rs_CW,", "rs_CW2,"), "latin1"));
  tables.shortHeader = derive("short_header", tables.sample, (b) => Buffer.from(b.toString("latin1").replace(",rg2[\x81\x8E]", ""), "latin1"));
  // Line 3 has a value that is no number, line 5 one column too few; the
  // same table without them is what the page must show.
  const withLines = (change) => (b) => {
    const lines = b.toString("latin1").split("\r\n");
    change(lines);
    return Buffer.from(lines.join("\r\n"), "latin1");
  };
  tables.badRows = derive(
    "bad_rows",
    tables.sample,
    withLines((lines) => {
      lines[2] = lines[2].replace(/,([^,]*)$/, ",x");
      lines[4] = lines[4].replace(/,[^,]*$/, "");
    }),
  );
  tables.withoutBadRows = derive(
    "without_bad_rows",
    tables.sample,
    withLines((lines) => {
      lines.splice(4, 1);
      lines.splice(2, 1);
    }),
  );

  browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    args: ["--no-sandbox", "--disable-gpu"],
  });
  page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 900 });
  page.on("request", (r) => requests.push(r.url()));
  page.on("pageerror", (e) => {
    throw e;
  });
  await page.goto(pathToFileURL(join(viewer, "cw_view.html")).href);
});

after(async () => {
  await browser?.close();
});

// Opens the tables through the page's file input; gives what the page read.
async function open(...paths) {
  await page.evaluate(() => (document.body.dataset.state = "empty"));
  const input = await page.$("#files");
  await input.uploadFile(...paths);
  await page.waitForFunction(() => document.body.dataset.state === "ready");
  return page.evaluate(() => ({
    summary: window.cwView.summary(),
    messages: window.cwView.messages(),
    markers: window.cwView.markers(),
    xs: window.cwView.frameXs(),
  }));
}

const rowsOf = (path) => readFileSync(path, "latin1").split("\r\n").slice(1, -1);

describe("the page", () => {
  test("opens from the file system and fetches nothing", () => {
    assert.deepEqual(requests.filter((url) => !url.startsWith("file:")), []);
    const html = readFileSync(join(viewer, "cw_view.html"), "utf8");
    assert.doesNotMatch(html, /<script[^>]+src=|<link[^>]+href=|https?:\/\/[^"'\s]*\.(js|css)\b/);
  });

  test("is built from its sources as they are", async () => {
    const built = join(scratch, "cw_view.html");
    await new Promise((done, fail) =>
      spawn(process.execPath, [join(viewer, "build.mjs"), built], { stdio: "inherit" }).on("exit", (code) =>
        code === 0 ? done() : fail(new Error(`build.mjs: ${code}`)),
      ),
    );
    assert.equal(readFileSync(built, "utf8"), readFileSync(join(viewer, "cw_view.html"), "utf8"), "run npm run build");
  });
});

describe("the time axis", () => {
  // Every chart's time labels, at the page's width and zoomed in to a
  // minute; two labels overlap where one's right edge passes the next one's
  // left.
  async function labelsAt(width) {
    await page.setViewport({ width, height: 900 });
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    const whole = await page.evaluate(() => window.cwView.timeLabels());
    const zoomed = await page.evaluate(() => {
      const { min } = window.cwView.full();
      window.cwView.showRange(min + 100, min + 160);
      const labels = window.cwView.timeLabels();
      window.cwView.showRange(window.cwView.full().min, window.cwView.full().max);
      return labels;
    });
    return [...whole, ...zoomed];
  }

  for (const name of ["threeDigits", "nineDigits", "tenDigits"]) {
    test(`labels of ${name} never run into each other, and there are some`, async () => {
      await open(tables[name]);
      for (const width of [1280, 700, 400]) {
        for (const labels of await labelsAt(width)) {
          // At the narrowest, ten digits leave room for one label only.
          assert.ok(labels.length >= (width >= 700 ? 2 : 1), `${width} px: ${labels.length} labels`);
          for (let k = 1; k < labels.length; ++k) {
            const [a, b] = [labels[k - 1], labels[k]];
            assert.ok(a.right + 8 <= b.left, `${width} px: "${a.text}" runs into "${b.text}"`);
          }
          for (const { text } of labels) assert.match(text, /^\d+$/);
        }
      }
      await page.setViewport({ width: 1280, height: 900 });
      await page.screenshot({ path: join(out, `time_axis_${name}.png`), fullPage: true });
    });
  }
});

describe("reading tables", () => {
  test("the sample's table: every value as the table writes it, all panels, the summary", async () => {
    const { summary, messages } = await open(tables.sample);
    const rows = rowsOf(tables.sample);
    assert.equal(summary.frames, rows.length);
    assert.deepEqual(messages, []);
    // Every frame, hovered at its own place, shows the values of its row.
    const shown = await page.evaluate((n) => {
      const xs = window.cwView.frameXs();
      return xs.slice(0, n).map((x) => window.cwView.nearest(x));
    }, rows.length);
    shown.forEach((info, k) => {
      assert.equal(Object.values(info.values).join(","), rows[k]);
      assert.equal(info.line, k + 2);
    });
    assert.equal(await page.$$eval(".panel", (p) => p.length), 4);
    const facts = await page.$eval("#facts", (t) => t.innerText);
    assert.match(facts, new RegExp(`frames\\s+${rows.length}`));
    const last = rows.at(-1).split(",");
    const vv = summary.reals[0];
    assert.equal(vv.last, Math.round(Number(last[14]) * 1000));
    // Hovering over the middle of the first panel names the frame there.
    const box = await (await page.$(".panel .u-over")).boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    assert.match(await page.$eval("#frame-place", (e) => e.textContent), /^outputCW\.csv, line \d+: sattime \d+$/);
    await page.screenshot({ path: join(out, "sample.png"), fullPage: true });
  });

  test("a restart starts a new segment after the last one and is marked; so are reset increases", async () => {
    const { summary, markers, xs } = await open(tables.restart);
    assert.equal(summary.restarts, 1);
    for (let i = 1; i < xs.length; ++i) assert.ok(xs[i] > xs[i - 1], "the time axis never folds back");
    assert.deepEqual(
      markers.map((m) => m.label),
      ["rs_CDH", "restart", "rs_SG"],
    );
    assert.equal(markers[1].x, xs[3]);
    const increases = Object.fromEntries(summary.counters.map((c) => [c.name, c.increases]));
    assert.deepEqual(increases, { FMR: 0, CDH: 1, CW: 0, EPS: 0, SG: 1 });
    assert.deepEqual([summary.sattimeFirst, summary.sattimeLast], [1000, 20]);
    await page.screenshot({ path: join(out, "restart.png"), fullPage: true });
  });

  test("every switch and the extreme values", async () => {
    const switches = await open(tables.switches);
    assert.equal(switches.summary.frames, 10);
    const values = await page.evaluate(() => [0, 1, 2, 9].map((i) => window.cwView.frame(i).values));
    const bits = (v) => ["TRP", "FSK", "QPSK", "CAM", "CDH", "3.5V", "heat", "force"].map((s) => v[`sw_${s}`]).join("");
    assert.deepEqual(values.map(bits), ["00000000", "11111111", "10000000", "00000001"]);
    await page.screenshot({ path: join(out, "switches.png"), fullPage: true });

    const extremes = await open(tables.extremes);
    assert.deepEqual(await page.evaluate(() => Object.values(window.cwView.frame(1).values).join(",")), rowsOf(tables.extremes)[1]);
    const [vv, vc, vt1, vt2, rg1, rg2] = extremes.summary.reals;
    assert.deepEqual([vv.max, vc.max, vt1.max, vt2.min, rg1.min, rg2.min], [65535, 65535, 32767, -32768, -1, -1]);
    assert.equal(extremes.summary.sattimeLast, 4294967295);
  });

  test("several files are read one after another", async () => {
    const { summary, xs } = await open(tables.sample, tables.restart);
    assert.equal(summary.files, 2);
    assert.equal(summary.frames, rowsOf(tables.sample).length + 5);
    assert.equal(summary.restarts, 2, "the second file starts before the first ended, and restarts once more");
    for (let i = 1; i < xs.length; ++i) assert.ok(xs[i] > xs[i - 1]);
  });

  test("LF-only rows and a table saved again by a spreadsheet read like the decoder's", async () => {
    const original = await open(tables.sample);
    for (const table of [tables.lfOnly, tables.resaved]) {
      const other = await open(table);
      assert.deepEqual(other.messages, []);
      assert.deepEqual(other.summary.reals, original.summary.reals);
      assert.deepEqual(other.xs, original.xs);
    }
  });

  test("a file that is not a decoder table is named with its line, and nothing of it is drawn", async () => {
    for (const [table, why] of [
      [tables.badHeader, /column 12 is "rs_CW2" where a decoder table has "rs_CW"/],
      [tables.shortHeader, /19 columns where a decoder table has 20/],
    ]) {
      const { summary, messages } = await open(table, tables.restart);
      assert.equal(messages.length, 1);
      assert.match(`${messages[0].file}, line ${messages[0].line}: ${messages[0].text}`, new RegExp(`^${table.split("/").at(-1)}, line 1: not a decoder table: `));
      assert.match(messages[0].text, why);
      assert.equal(summary.frames, 5, "only the good file's frames");
      assert.match(await page.$eval("#messages", (m) => m.innerText), /line 1: not a decoder table/);
    }
    await page.screenshot({ path: join(out, "bad_header.png"), fullPage: true });
  });

  test("a bad row is left out and counted, the first one named, and never drawn as 0", async () => {
    const { summary, messages } = await open(tables.badRows);
    assert.equal(summary.badRows, 2);
    assert.equal(summary.frames, rowsOf(tables.sample).length - 2);
    assert.deepEqual(messages.map((m) => [m.line, m.text]), [[3, "2 bad rows left out, the first at this line"]]);
    const lines = await page.evaluate(() => window.cwView.frameXs().map((x) => window.cwView.nearest(x).line));
    assert.deepEqual(lines, [2, 4, 6, 7, 8, 9, 10, 11]);
    const without = await open(tables.withoutBadRows);
    assert.deepEqual(summary.reals, without.summary.reals, "nothing of the bad rows is drawn");
  });
});
