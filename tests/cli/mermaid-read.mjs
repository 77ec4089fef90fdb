// Reads a Mermaid erDiagram with Mermaid's own parser and prints what it
// understood as JSON: each entity with its alias and attributes, each
// relationship, with texts as Mermaid shows them (its entity codes turned
// into characters). Exits 1 with the parser's message when the text does
// not parse.
//   node mermaid-read.mjs MERMAID_DIR FILE.mmd
// MERMAID_DIR is the folder holding node_modules/mermaid
// (scripts/install-mermaid.sh).
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const [dir, file] = process.argv.slice(2);
const entry = createRequire(path.join(path.resolve(dir), 'package.json')).resolve('mermaid');
const mermaid = (await import(pathToFileURL(entry).href)).default;
const text = fs.readFileSync(file, 'utf8');
try {
  await mermaid.parse(text);
} catch (e) {
  console.log(e.message.replace(/\n/g, ' '));
  process.exit(1);
}
// Mermaid keeps an entity code (#quot;, #37;) as a placeholder and writes it
// as an HTML character reference when it draws: the same steps, then the
// reference as the browser shows it.
const named = { quot: '"', amp: '&', lt: '<', gt: '>', apos: "'", nbsp: '\u00A0' };
const shown = (s) =>
  (s ?? '')
    .replace(/\uFB02\u00B0\u00B0(\d+)\u00B6\u00DF/g, '&#$1;')
    .replace(/\uFB02\u00B0(\w+)\u00B6\u00DF/g, '&$1;')
    .replace(/&#(\d+);/g, (_, n) => String.fromCodePoint(Number(n)))
    .replace(/&(\w+);/g, (m, n) => named[n] ?? m);
const db = (await mermaid.mermaidAPI.getDiagramFromText(text)).db;
const out = { entities: [], relationships: [] };
for (const [name, e] of db.getEntities())
  out.entities.push({
    name,
    alias: shown(e.alias),
    attributes: e.attributes.map((a) => ({ type: a.type, name: a.name, keys: a.keys, comment: shown(a.comment) })),
  });
for (const r of db.getRelationships())
  out.relationships.push({ from: r.entityA, to: r.entityB, label: shown(r.roleA) });
console.log(JSON.stringify(out));
