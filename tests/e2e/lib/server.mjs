// Serves page/ and the build's generated page files (the identity module) over HTTP on the
// loopback interface the way the installer's shell serves its page file table: exact files by
// path, and index.html for every path that names no file.
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { extname, join, resolve, sep } from "node:path";
import { pathToFileURL } from "node:url";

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

export async function servePage(...roots) {
  roots = roots.map((root) => resolve(root));
  const find = async (name) => {
    for (const root of roots) {
      const file = await readInside(root, name);
      if (file) return file;
    }
    return null;
  };
  const server = createServer(async (request, response) => {
    let name;
    try {
      name = decodeURIComponent(new URL(request.url, "http://localhost").pathname).replace(/^\/+/, "");
    } catch {
      name = "";
    }
    const file = (name && (await find(name))) || (await find("index.html"));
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

// The build's generated page files (cmake/identity.cmake): ctest names the folder.
if (!process.env.VENTREL_GENERATED_PAGE_DIR) throw new Error("VENTREL_GENERATED_PAGE_DIR is not set (run through ctest)");
export const generatedPageRoot = resolve(process.env.VENTREL_GENERATED_PAGE_DIR);

// The application's names as the page gets them.
export const identity = await import(pathToFileURL(join(generatedPageRoot, "identity.js")).href);
