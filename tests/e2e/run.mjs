// Runs the installer page's browser tests (node's test runner, one file at a time: each starts
// its own Chromium) and prints what the page weighs once brotli-compressed.
import { spawnSync } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";
import { generatedPageRoot, pageRoot } from "./lib/server.mjs";

function pageWeight(...roots) {
  let raw = 0;
  let compressed = 0;
  const files = roots.flatMap((root) =>
    readdirSync(root, { recursive: true, withFileTypes: true }).filter((entry) => entry.isFile()),
  );
  for (const entry of files) {
    const bytes = readFileSync(join(entry.parentPath ?? entry.path, entry.name));
    raw += bytes.length;
    compressed += brotliCompressSync(bytes, {
      params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length },
    }).length;
  }
  return { files: files.length, raw, compressed };
}

const weight = pageWeight(pageRoot, generatedPageRoot);
console.log(
  `page weight: ${weight.compressed} bytes brotli-compressed, ${weight.raw} bytes raw, ` +
    `${weight.files} files in page/ and the generated page files`,
);

const tests = join(import.meta.dirname, "page");
const result = spawnSync(process.execPath, ["--test", "--test-concurrency=1", tests], { stdio: "inherit" });
process.exit(result.status ?? 1);
