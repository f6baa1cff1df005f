// A document of any size whose bytes the page and the test both compute, so large documents
// need not cross the automation channel.
export function testDocument(size) {
  const bytes = new Uint8Array(size);
  for (let i = 0; i < size; i += 1) bytes[i] = (i * 31 + (i >>> 11)) & 0xff;
  return bytes;
}
