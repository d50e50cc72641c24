// Times opening tables of 10,000, 100,000 and 2,000,000 rows in cw_view.html
// in headless Chromium, then zooming in and out, and reads the memory the
// browser holds; leaves a screenshot of the largest. Run by hand, never as a
// test:
//
//   node bench/open_bench.mjs TABLE   (TABLE: a table of at least 2,000,000
//                                      rows, e.g. the benchmark log's)

import { execFileSync } from "node:child_process";
import { closeSync, mkdtempSync, openSync, readSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import puppeteer from "puppeteer-core";

const viewer = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const source = process.argv[2];
if (!source) {
  console.error("usage: node bench/open_bench.mjs TABLE");
  process.exit(2);
}
const scratch = mkdtempSync(join(tmpdir(), "cw_view_bench_"));

// The header and the first `rows` rows of the source table.
function firstRows(rows) {
  const fd = openSync(source, "r");
  const chunk = Buffer.alloc(1 << 24);
  const parts = [];
  let lines = -1;
  for (;;) {
    const count = readSync(fd, chunk, 0, chunk.length, null);
    if (count === 0) break;
    let end = 0;
    for (; end < count && lines < rows; ++end) if (chunk[end] === 10) ++lines;
    parts.push(Buffer.from(chunk.subarray(0, end)));
    if (lines >= rows) break;
  }
  closeSync(fd);
  if (lines < rows) throw new Error(`${source} has fewer than ${rows} rows`);
  const path = join(scratch, `rows_${rows}.csv`);
  writeFileSync(path, Buffer.concat(parts));
  return path;
}

// The resident memory of Chromium and all the processes below it, in MiB.
function browserResidentMiB(browser) {
  const rows = execFileSync("ps", ["-eo", "pid=,ppid=,rss="]).toString().trim().split("\n");
  const processes = rows.map((row) => row.trim().split(/\s+/).map(Number));
  const tree = new Set([browser.process().pid]);
  for (let grew = true; grew; ) {
    grew = false;
    for (const [pid, ppid] of processes) {
      if (tree.has(ppid) && !tree.has(pid)) {
        tree.add(pid);
        grew = true;
      }
    }
  }
  const kib = processes.filter(([pid]) => tree.has(pid)).reduce((sum, [, , rss]) => sum + rss, 0);
  return kib / 1024;
}

const browser = await puppeteer.launch({
  executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-gpu"],
});
console.log("rows       open (s)  zoom in (ms)  zoom out (ms)  points/chart  JS heap (MiB)  browser RSS (MiB)");
for (const rows of [10_000, 100_000, 2_000_000]) {
  const table = firstRows(rows);
  const page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 900 });
  await page.goto(pathToFileURL(join(viewer, "cw_view.html")).href);
  const started = Date.now();
  await (await page.$("#files")).uploadFile(table);
  await page.waitForFunction(() => document.body.dataset.state === "ready", { timeout: 600_000 });
  const open = (Date.now() - started) / 1000;
  // Zoom to the middle tenth, then back out, each with the drawing done.
  const zoom = (which) =>
    page.evaluate((which) => {
      const full = window.cwView.full();
      const span = full.max - full.min;
      const t = performance.now();
      if (which === "in") window.cwView.showRange(full.min + 0.45 * span, full.min + 0.55 * span);
      else window.cwView.showRange(full.min, full.max);
      return new Promise((done) => requestAnimationFrame(() => done(performance.now() - t)));
    }, which);
  const zoomIn = await zoom("in");
  const zoomOut = await zoom("out");
  const points = Math.max(...(await page.evaluate(() => window.cwView.pointCounts())));
  const heap = (await page.metrics()).JSHeapUsedSize / 2 ** 20;
  const rss = browserResidentMiB(browser);
  console.log(
    `${String(rows).padEnd(10)} ${open.toFixed(2).padStart(8)}  ${zoomIn.toFixed(0).padStart(12)}  ${zoomOut
      .toFixed(0)
      .padStart(13)}  ${String(points).padStart(12)}  ${heap.toFixed(0).padStart(13)}  ${rss.toFixed(0).padStart(17)}`,
  );
  if (rows === 2_000_000) {
    const shot = join(scratch, "rows_2000000.png");
    await page.screenshot({ path: shot, fullPage: true });
    console.log(`(screenshot of the whole table: ${shot})`);
  }
  await page.close();
}
await browser.close();
