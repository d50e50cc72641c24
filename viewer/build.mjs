// Builds cw_view.html: the page template with uPlot, the style and the
// scripts inlined, so that the page is one file that opens offline.
//
//   node build.mjs [OUTPUT]   (default: cw_view.html beside this file)

import { readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const read = (...path) => readFileSync(join(here, ...path), "utf8");
const uplot = join("node_modules", "uplot");

const license = read(uplot, "LICENSE").trim();
const parts = {
  LICENSES: `uPlot ${JSON.parse(read(uplot, "package.json")).version}, inlined below:\n${license}\n`,
  UPLOT_CSS: read(uplot, "dist", "uPlot.min.css").trim(),
  STYLE: read("src", "style.css").trim(),
  UPLOT_JS: read(uplot, "dist", "uPlot.iife.min.js").trim(),
  TABLE_JS: read("src", "table.js").trim(),
  PLOTS_JS: read("src", "plots.js").trim(),
  APP_JS: read("src", "app.js").trim(),
};

let page = read("src", "cw_view.template.html");
for (const [name, text] of Object.entries(parts)) {
  // A function, so that "$" in the text is taken as it is.
  page = page.replace(`@${name}@`, () => text);
}
const output = process.argv[2] ?? join(here, "cw_view.html");
writeFileSync(output, page);
