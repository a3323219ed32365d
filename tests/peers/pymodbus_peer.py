#!/usr/bin/python3
"""pymodbus-peer: a Modbus server built on pymodbus, an implementation nobody
here wrote, for interoperability tests.

  pymodbus-peer.py socket|rtu [--unit N] [--holding ADDR=V,V,...] [--ident V,P,R]

"socket" speaks Modbus TCP (MBAP), "rtu" RTU frames with CRC over TCP, as an
Ethernet-to-RS-485 converter passes them through. It serves the given unit
(default 1) on 127.0.0.1 at a port the system picks, prints
"listening tcp 127.0.0.1:PORT", then, with --log-reads, every read request as
"read fc3 100+10". --ident gives the device identification (vendor name,
product code, revision). It runs until it is killed.
"""

import argparse
import asyncio
import sys

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.device import ModbusDeviceIdentification
from pymodbus.server.async_io import ModbusTcpServer
from pymodbus.transaction import ModbusRtuFramer, ModbusSocketFramer


class LoggingBlock(ModbusSequentialDataBlock):
    """Holding registers that print every read asked of them."""

    def __init__(self, fc, values, log):
        super().__init__(0, values)
        self.fc, self.log = fc, log

    def getValues(self, address, count=1):
        if self.log:
            print(f"read fc{self.fc} {address}+{count}", flush=True)
        return super().getValues(address, count)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("framer", choices=["socket", "rtu"])
    p.add_argument("--unit", type=int, default=1)
    p.add_argument("--holding", action="append", default=[])
    p.add_argument("--ident", default="")
    p.add_argument("--log-reads", action="store_true")
    a = p.parse_args()

    holding = [0] * 10000
    for item in a.holding:
        start, values = item.split("=", 1)
        for i, v in enumerate(values.split(",")):
            holding[int(start) + i] = int(v, 0)
    store = ModbusSlaveContext(hr=LoggingBlock(3, holding, a.log_reads),
                               ir=LoggingBlock(4, [0] * 10000, a.log_reads),
                               co=ModbusSequentialDataBlock(0, [0] * 10000),
                               di=ModbusSequentialDataBlock(0, [0] * 10000),
                               zero_mode=True)
    context = ModbusServerContext(slaves={a.unit: store}, single=False)
    identity = ModbusDeviceIdentification()
    if a.ident:
        vendor, product, revision = a.ident.split(",")
        identity.VendorName, identity.ProductCode, identity.MajorMinorRevision = (
            vendor, product, revision)

    async def serve():
        framer = ModbusRtuFramer if a.framer == "rtu" else ModbusSocketFramer
        server = ModbusTcpServer(context, framer=framer, identity=identity,
                                 address=("127.0.0.1", 0))
        task = asyncio.create_task(server.serve_forever())
        await server.serving
        port = server.server.sockets[0].getsockname()[1]
        print(f"listening tcp 127.0.0.1:{port}", flush=True)
        await task

    asyncio.run(serve())


if __name__ == "__main__":
    sys.exit(main())
