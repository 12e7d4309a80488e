// Serves page/ over HTTP on the loopback interface the way the installer's shell serves its page
// file table: exact files by path, and index.html for every path that names no file.
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { extname, join, resolve, sep } from "node:path";

const contentTypes = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".json": "application/json",
  ".png": "image/png",
  ".svg": "image/svg+xml",
};

async function readInside(root, relative) {
  const path = resolve(root, relative);
  if (path !== root && !path.startsWith(root + sep)) return null;
  try {
    return { path, bytes: await readFile(path) };
  } catch {
    return null;
  }
}

export async function servePage(root) {
  root = resolve(root);
  const server = createServer(async (request, response) => {
    let name;
    try {
      name = decodeURIComponent(new URL(request.url, "http://localhost").pathname).replace(/^\/+/, "");
    } catch {
      name = "";
    }
    const file = (name && (await readInside(root, name))) || (await readInside(root, "index.html"));
    response.writeHead(200, {
      "Content-Type": contentTypes[extname(file.path)] ?? "application/octet-stream",
      "Cache-Control": "no-store",
    });
    response.end(file.bytes);
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    close: () => new Promise((done) => server.close(done)),
  };
}

export const pageRoot = join(import.meta.dirname, "..", "..", "..", "page");
