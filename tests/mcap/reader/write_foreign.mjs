// Writes an MCAP file as another tool would, with the independent library's writer: a channel
// with a ROS 2 IDL bundle schema (a type that uses another, with the annotations and includes
// such bundles carry), a cdr channel whose schema is ROS 2 message text, and a JSON channel.
//   node write_foreign.mjs FILE
import { open } from "node:fs/promises";
import { McapWriter } from "@mcap/core";

const bar = "=".repeat(80);
const poseIdl = `// generated from rosidl_adapter/resource/msg.idl.em

#include "demo_pkg/msg/Point.idl"

module demo_pkg {
  module msg {
    module Pose_Constants {
      const uint8 FRAME_WORLD = 1;
    };
    @verbatim (language="comment", text=
      "A position and a heading.")
    struct Pose {
      demo_pkg::msg::Point position;

      @default (value=0.0)
      double yaw;

      string<16> frame;

      sequence<int32, 4> tags;
    };
  };
};
`;
const pointIdl = `module demo_pkg {
  module msg {
    struct Point {
      double x;
      double y;
    };
  };
};
`;

// XCDR1 little-endian Pose: position (x, y), yaw, frame "map", tags [7].
function pose(i) {
  const b = Buffer.alloc(4 + 24 + 4 + 4 + 4 + 4);
  b.set([0x00, 0x01, 0x00, 0x00]);
  b.writeDoubleLE(i, 4);
  b.writeDoubleLE(-i, 12);
  b.writeDoubleLE(0.5, 20);
  b.writeUInt32LE(4, 28);
  b.write("map\0", 32);
  b.writeUInt32LE(1, 36);
  b.writeInt32LE(7, 40);
  return b;
}

const path = process.argv[2];
const handle = await open(path, "wx");
let position = 0n;
const writable = {
  position: () => position,
  write: async (data) => {
    await handle.write(data);
    position += BigInt(data.byteLength);
  },
};
const writer = new McapWriter({ writable, chunkSize: 256 });
await writer.start({ profile: "ros2", library: "independent writer" });
const text = (s) => new TextEncoder().encode(s);
const poseSchema = await writer.registerSchema({
  name: "demo_pkg/msg/Pose", encoding: "ros2idl", data: text(`${poseIdl}${bar}\nIDL: demo_pkg/msg/Point\n${pointIdl}`),
});
const stringSchema = await writer.registerSchema({ name: "std_msgs/msg/String", encoding: "ros2msg", data: text("string data\n") });
const poseChannel = await writer.registerChannel({ topic: "/pose", schemaId: poseSchema, messageEncoding: "cdr", metadata: new Map() });
const stringChannel = await writer.registerChannel({ topic: "/chatter", schemaId: stringSchema, messageEncoding: "cdr", metadata: new Map() });
const jsonChannel = await writer.registerChannel({ topic: "/log", schemaId: 0, messageEncoding: "json", metadata: new Map() });
const t0 = 1714571109000000000n;
for (let i = 0; i < 3; ++i) {
  const time = t0 + BigInt(i) * 1000000n;
  await writer.addMessage({ channelId: poseChannel, sequence: i, logTime: time, publishTime: time, data: pose(i) });
  await writer.addMessage({ channelId: stringChannel, sequence: i, logTime: time + 1n, publishTime: time, data: Buffer.from([0, 1, 0, 0, 3, 0, 0, 0, 0x68, 0x69, 0]) });
  await writer.addMessage({ channelId: jsonChannel, sequence: i, logTime: time + 2n, publishTime: time, data: text(`{"i":${i}}`) });
}
await writer.end();
await handle.close();
