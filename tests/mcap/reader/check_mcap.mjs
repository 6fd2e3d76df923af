// Reads an MCAP file with an independent reader and checks every record and index: the stream
// of records from the first byte to the last (CRCs of the chunks), the data-section CRC, the
// summary (its CRC, statistics, summary offsets), every chunk index against its chunk, every
// message index entry against the message it points at, and the messages in log-time order.
// Prints one JSON line per channel, then one per message in log-time order; any failed check
// goes to standard error with exit code 1.
//   node check_mcap.mjs FILE
import { readFile } from "node:fs/promises";
import { crc32 } from "node:zlib";
import { McapIndexedReader, McapStreamReader } from "@mcap/core";
import zstd from "@foxglove/wasm-zstd";
import lz4 from "@foxglove/wasm-lz4";

const Opcode = { SCHEMA: 0x03, CHANNEL: 0x04, CHUNK_INDEX: 0x08, STATISTICS: 0x0b };

function check(condition, what) {
  if (!condition) throw new Error(what);
}

const hex = (bytes) => Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength).toString("hex");

// The schema and channel records of the summary, which a reader of a part of the file needs
// before the messages it meets.
let definitions = new Uint8Array();

// Every record of `bytes` (no magic before them), as the stream reader parses them.
function records(bytes, options = {}) {
  const reader = new McapStreamReader({ noMagicPrefix: true, decompressHandlers, ...options });
  reader.append(definitions);
  reader.append(bytes);
  const out = [];
  for (let r; (r = reader.nextRecord()) !== undefined; ) {
    if (r.type !== "Schema" && r.type !== "Channel") out.push(r);
  }
  return out;
}

let decompressHandlers;

async function main() {
  const path = process.argv[2];
  check(path !== undefined, "usage: node check_mcap.mjs FILE");
  await zstd.isLoaded;
  await lz4.isLoaded;
  decompressHandlers = {
    zstd: (buffer, size) => zstd.decompress(buffer, Number(size)),
    lz4: (buffer, size) => lz4(buffer, Number(size)),
  };
  const file = new Uint8Array(await readFile(path));

  // 1. The whole file as a stream: magic, header, every record (inside chunks too, with their
  //    CRCs checked), footer, closing magic.
  const stream = new McapStreamReader({ includeChunks: true, validateCrcs: true, decompressHandlers });
  stream.append(file);
  const seen = { Header: 0, Footer: 0, DataEnd: 0, Message: 0, Chunk: 0, MessageIndex: 0 };
  let footer, dataEnd;
  const streamMessages = [];
  for (let r; (r = stream.nextRecord()) !== undefined; ) {
    seen[r.type] = (seen[r.type] ?? 0) + 1;
    if (r.type === "Footer") footer = r;
    if (r.type === "DataEnd") dataEnd = r;
    if (r.type === "Message") streamMessages.push(r);
  }
  check(stream.done(), "the stream reader did not reach the end of the file");
  check(seen.Header === 1 && seen.Footer === 1 && seen.DataEnd === 1, `header, data end, footer: ${JSON.stringify(seen)}`);

  // 2. The data-section CRC: every byte before the data end record (13 bytes before the summary).
  check(footer.summaryStart > 0n, "the footer names no summary");
  const dataEndAt = Number(footer.summaryStart) - 13;
  check(dataEnd.dataSectionCrc === crc32(file.subarray(0, dataEndAt)), "data section CRC does not match");

  // 3. The summary through the indexed reader (it checks the summary CRC).
  const readable = {
    size: async () => BigInt(file.byteLength),
    read: async (offset, length) => file.subarray(Number(offset), Number(offset + length)),
  };
  const indexed = await McapIndexedReader.Initialize({ readable, decompressHandlers });
  check(footer.summaryCrc !== 0, "the footer carries no summary CRC");
  const stats = indexed.statistics;
  check(stats !== undefined, "no statistics record");
  check(stats.messageCount === BigInt(streamMessages.length), `statistics count ${stats.messageCount}, stream ${streamMessages.length}`);
  check(stats.schemaCount === indexed.schemasById.size, "statistics schema count");
  check(stats.channelCount === indexed.channelsById.size, "statistics channel count");
  check(stats.chunkCount === indexed.chunkIndexes.length && stats.chunkCount === seen.Chunk, "statistics chunk count");
  const perChannel = new Map();
  for (const m of streamMessages) perChannel.set(m.channelId, (perChannel.get(m.channelId) ?? 0n) + 1n);
  for (const [id] of indexed.channelsById) {
    check((stats.channelMessageCounts.get(id) ?? 0n) === (perChannel.get(id) ?? 0n), `statistics count of channel ${id}`);
  }
  if (streamMessages.length > 0) {
    const times = streamMessages.map((m) => m.logTime);
    const min = times.reduce((a, b) => (b < a ? b : a));
    const max = times.reduce((a, b) => (b > a ? b : a));
    check(stats.messageStartTime === min && stats.messageEndTime === max, "statistics start and end time");
  }

  // 4. Summary offsets: each group holds records of its opcode only.
  const expectedGroups = [Opcode.STATISTICS, ...(indexed.chunkIndexes.length ? [Opcode.CHUNK_INDEX] : []),
    ...(indexed.schemasById.size ? [Opcode.SCHEMA] : []), ...(indexed.channelsById.size ? [Opcode.CHANNEL] : [])];
  for (const opcode of expectedGroups) {
    const group = indexed.summaryOffsetsByOpcode.get(opcode);
    check(group !== undefined, `no summary offset for opcode ${opcode}`);
    const start = Number(group.groupStart);
    const groupBytes = file.subarray(start, start + Number(group.groupLength));
    for (let at = 0; at < groupBytes.length; ) {
      check(groupBytes[at] === opcode, `summary group ${opcode} holds opcode ${groupBytes[at]}`);
      at += 9 + Number(Buffer.from(groupBytes.buffer, groupBytes.byteOffset + at + 1, 8).readBigUInt64LE());
    }
  }

  const groupBytes = (opcode) => {
    const group = indexed.summaryOffsetsByOpcode.get(opcode);
    return group ? file.subarray(Number(group.groupStart), Number(group.groupStart + group.groupLength)) : new Uint8Array();
  };
  definitions = new Uint8Array([...groupBytes(Opcode.SCHEMA), ...groupBytes(Opcode.CHANNEL)]);

  // 5. Every chunk index against its chunk, every message index entry against its message.
  let indexedEntries = 0;
  for (const ci of indexed.chunkIndexes) {
    const start = Number(ci.chunkStartOffset);
    const [chunk, ...inner] = records(file.subarray(start, start + Number(ci.chunkLength)), { includeChunks: true, validateCrcs: true });
    check(chunk?.type === "Chunk", `no chunk at offset ${start}`);
    check(chunk.messageStartTime === ci.messageStartTime && chunk.messageEndTime === ci.messageEndTime, "chunk index times");
    check(chunk.compression === ci.compression && BigInt(chunk.records.byteLength) === ci.compressedSize, "chunk index compression");
    check(chunk.uncompressedSize === ci.uncompressedSize, "chunk index uncompressed size");
    const innerMessages = inner.filter((r) => r.type === "Message");
    const decompressed = chunk.compression === "" ? chunk.records
      : decompressHandlers[chunk.compression](chunk.records, chunk.uncompressedSize);
    let indexLength = 0n;
    let entriesInChunk = 0;
    for (const [channelId, offset] of ci.messageIndexOffsets) {
      const [mi] = records(file.subarray(Number(offset)), {});
      check(mi?.type === "MessageIndex" && mi.channelId === channelId, `no message index of channel ${channelId} at ${offset}`);
      indexLength += 9n + 2n + 4n + 16n * BigInt(mi.records.length);
      let previous = -1n;
      for (const [logTime, messageOffset] of mi.records) {
        check(logTime >= previous, "message index entries out of log-time order");
        previous = logTime;
        // The message record there: opcode, length, channel id, sequence, log time.
        const at = Number(messageOffset);
        const view = Buffer.from(decompressed.buffer, decompressed.byteOffset, decompressed.byteLength);
        check(at + 9 + 14 <= view.length, `message index entry (${logTime}, ${messageOffset}) points past the chunk`);
        check(view[at] === 0x05 && view.readUInt16LE(at + 9) === channelId && view.readBigUInt64LE(at + 15) === logTime,
          `message index entry (${logTime}, ${messageOffset}) of channel ${channelId} points at no such message`);
        ++entriesInChunk;
      }
    }
    check(indexLength === ci.messageIndexLength, "chunk index message index length");
    check(entriesInChunk === innerMessages.length, `chunk at ${start}: ${entriesInChunk} index entries, ${innerMessages.length} messages`);
    indexedEntries += entriesInChunk;
  }
  check(indexedEntries === streamMessages.length, "messages outside the message indexes");

  // 6. Output: the channels, then the messages in log-time order.
  for (const [, channel] of [...indexed.channelsById].sort((a, b) => a[0] - b[0])) {
    const schema = indexed.schemasById.get(channel.schemaId);
    console.log(JSON.stringify({
      kind: "channel", id: channel.id, topic: channel.topic, message_encoding: channel.messageEncoding,
      schema_id: channel.schemaId, schema_name: schema?.name ?? null, schema_encoding: schema?.encoding ?? null,
      schema_data: schema ? Buffer.from(schema.data).toString("utf8") : null,
      metadata: Object.fromEntries(channel.metadata),
    }));
  }
  let previous = -1n;
  let count = 0;
  for await (const m of indexed.readMessages()) {
    check(m.logTime >= previous, "messages out of log-time order");
    previous = m.logTime;
    const channel = indexed.channelsById.get(m.channelId);
    const schema = indexed.schemasById.get(channel.schemaId);
    console.log(JSON.stringify({
      kind: "message", topic: channel.topic, schema_name: schema?.name ?? null, sequence: m.sequence,
      log_time: m.logTime.toString(), publish_time: m.publishTime.toString(), data: hex(m.data),
    }));
    ++count;
  }
  check(count === streamMessages.length, `indexed reader gave ${count} messages, the stream ${streamMessages.length}`);
}

main().catch((e) => {
  console.error(`check_mcap: ${e.message}`); if (process.env.CHECK_MCAP_TRACE) console.error(e.stack);
  process.exit(1);
});
