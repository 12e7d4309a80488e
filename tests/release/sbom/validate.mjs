// Validates a CycloneDX 1.6 JSON SBOM with the CycloneDX JavaScript library's strict JSON
// validator (JSON Schema, with its ajv plug-ins).
//   node validate.mjs FILE.cdx.json      exit 0: valid; 1: the errors are printed; 2: cannot run
import { readFile } from 'node:fs/promises'
import { Spec, Validation } from '@cyclonedx/cyclonedx-library'

const [file] = process.argv.slice(2)
if (!file) {
  console.error('usage: node validate.mjs FILE.cdx.json')
  process.exit(2)
}
const text = await readFile(file, 'utf8')
const errors = await new Validation.JsonStrictValidator(Spec.Version.v1dot6).validate(text)
if (errors !== null) {
  console.error(`${file}: not valid CycloneDX 1.6:\n${JSON.stringify(errors, null, 2)}`)
  process.exit(1)
}
console.log(`${file}: valid CycloneDX 1.6`)
