// Validates a CycloneDX 1.6 JSON SBOM with the CycloneDX JavaScript library's strict JSON
// validator (JSON Schema, with its ajv plug-ins), and each licence expression in it with
// spdx-expression-parse (the schema takes any text there).
//   node validate.mjs FILE.cdx.json      exit 0: valid; 1: the errors are printed; 2: cannot run
import { readFile } from 'node:fs/promises'
import { Validation } from '@cyclonedx/cyclonedx-library'
import parseSpdx from 'spdx-expression-parse'

// The library's own name for the schema version it validates against.
const SCHEMA_VERSION = '1.6'
const [file] = process.argv.slice(2)
if (!file) {
  console.error('usage: node validate.mjs FILE.cdx.json')
  process.exit(2)
}
const text = await readFile(file, 'utf8')
const errors = await new Validation.JsonStrictValidator(SCHEMA_VERSION).validate(text)
if (errors !== null) {
  console.error(`${file}: not valid CycloneDX 1.6:\n${JSON.stringify(errors, null, 2)}`)
  process.exit(1)
}
const bom = JSON.parse(text)
const components = [bom.metadata?.component, ...(bom.components ?? [])].filter(Boolean)
const wrong = []
for (const component of components) {
  for (const choice of component.licenses ?? []) {
    if (choice.expression === undefined) continue
    try {
      parseSpdx(choice.expression)
    } catch (error) {
      wrong.push(`${component.name}: "${choice.expression}": ${error.message}`)
    }
  }
}
if (wrong.length > 0) {
  console.error(`${file}: not valid CycloneDX 1.6: licence expressions that are not SPDX:\n${wrong.join('\n')}`)
  process.exit(1)
}
console.log(`${file}: valid CycloneDX 1.6`)
