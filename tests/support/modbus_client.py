#!/usr/bin/python3
"""A Modbus client for the gateway's tests, on python3-pymodbus: runs each step
given on its command line in order and prints one line for each.

  modbus_client.py HOST PORT STEP...          Modbus TCP
  modbus_client.py rtu DEVICE STEP...         Modbus RTU on a serial line, 19200 8N1
                                              (pyserial refuses parity on a pty)
  modbus_client.py rtu-tcp HOST:PORT STEP...  RTU frames over TCP
  read:TABLE:UNIT:ADDRESS:COUNT     TABLE coils, inputs, holding or input
  write_coil:UNIT:ADDRESS:0|1       write_coils:UNIT:ADDRESS:1,0,1
  write_register:UNIT:ADDRESS:V     write_registers:UNIT:ADDRESS:V,V
  raw:HEX                           bytes as they stand, on a connection of their own;
                                    prints the answer's bytes, or "closed"
  hold:HEX:SECONDS:HEX              the first bytes, a pause, then the rest, on a
                                    connection of their own; prints as raw does
  pipe:HEX:N                        bytes holding N requests, sent at once; prints the
                                    N answers' bytes, or "closed" or "silent" short of them
                                    (TCP only)
  On rtu and rtu-tcp, raw's HEX is an RTU frame without its CRC, which is added; ! at its
  start sends it with a wrong CRC. It prints the answer frame without its CRC, checked,
  or "silent" when none comes in half a second. On rtu-tcp, HEX|HEX|... are frames sent
  in one segment: it prints their answers so, once as many have come.
  sleep:SECONDS

A step prints "ok" and the values read, "exception N" (N in hex), or "closed".
"""
import socket
import sys
import time

from pymodbus.client import ModbusSerialClient, ModbusTcpClient
from pymodbus.exceptions import ConnectionException
from pymodbus.framer.rtu_framer import ModbusRtuFramer
from pymodbus.utilities import computeCRC


def answer(result, values=None):
    if result.isError():
        code = getattr(result, "exception_code", None)
        if code is not None:
            return "exception %02X" % code
        text = str(result)
        # The gateway closed the connection: pymodbus says so in several words.
        if "reset by peer" in text or "Connection" in text and "closed" in text:
            return "closed"
        return "error " + text
    return " ".join(["ok"] + [str(int(v)) for v in (values(result) if values else [])])


def raw(host, port, hex_bytes, pause=0.0, rest=""):
    with socket.create_connection((host, port), timeout=3) as s:
        s.sendall(bytes.fromhex(hex_bytes))
        if rest:
            time.sleep(pause)
            s.sendall(bytes.fromhex(rest))
        try:
            data = s.recv(512)
        except socket.timeout:
            return "silent"
        return "reply " + data.hex(" ").upper() if data else "closed"


def pipe(host, port, hex_bytes, answers):
    """Reads whole MBAP frames until `answers` of them have come."""
    with socket.create_connection((host, port), timeout=3) as s:
        s.sendall(bytes.fromhex(hex_bytes))
        data = b""
        while True:
            frames, at = 0, 0
            while len(data) >= at + 6 and len(data) >= at + 6 + int.from_bytes(data[at + 4:at + 6], "big"):
                at += 6 + int.from_bytes(data[at + 4:at + 6], "big")
                frames += 1
            if frames >= answers:
                return "reply " + data.hex(" ").upper()
            try:
                more = s.recv(512)
            except socket.timeout:
                return "silent"
            if not more:
                return "closed"
            data += more


def rtu_frame(hex_text):
    wrong = hex_text.startswith("!")
    body = bytes.fromhex(hex_text.lstrip("!"))
    crc = computeCRC(body) ^ (0xFFFF if wrong else 0)
    # computeCRC gives the CRC with its bytes as they go on the wire, high first.
    return body + crc.to_bytes(2, "big")


def rtu_answer(data):
    if not data:
        return "silent"
    if len(data) < 4 or computeCRC(data[:-2]).to_bytes(2, "big") != data[-2:]:
        return "bad crc " + data.hex(" ").upper()
    return "reply " + data[:-2].hex(" ").upper()


def rtu_answer_size(data):
    """The size of the RTU answer at the start of data, 0 when not known yet."""
    if len(data) < 3:
        return 0
    function = data[1]
    if function & 0x80:
        return 5
    if function <= 4:
        return 5 + data[2]
    return 8


def rtu_pipe(where, hex_text):
    frames = [rtu_frame(h) for h in hex_text.split("|")]
    host, _, port = where.rpartition(":")
    with socket.create_connection((host, int(port)), timeout=0.5) as s:
        s.sendall(b"".join(frames))
        data, answers = b"", []
        while len(answers) < len(frames):
            size = rtu_answer_size(data)
            if size and len(data) >= size:
                answers.append(rtu_answer(data[:size]))
                data = data[size:]
                continue
            try:
                more = s.recv(512)
            except socket.timeout:
                more = b""
            if not more:
                return " | ".join(answers + ["silent"])
            data += more
        return " | ".join(answers)


def rtu_raw(kind, where, hex_text):
    if "|" in hex_text:
        return rtu_pipe(where, hex_text)
    frame = rtu_frame(hex_text)
    if kind == "rtu":
        import serial  # pyserial, which pymodbus's serial client is on

        with serial.Serial(where, 19200, timeout=0.5, inter_byte_timeout=0.05) as line:
            line.reset_input_buffer()
            line.write(frame)
            return rtu_answer(line.read(260))
    host, _, port = where.rpartition(":")
    with socket.create_connection((host, int(port)), timeout=0.5) as s:
        s.sendall(frame)
        try:
            data = s.recv(512)
        except socket.timeout:
            data = b""
        return rtu_answer(data)


def main():
    if sys.argv[1] in ("rtu", "rtu-tcp"):
        kind, where = sys.argv[1], sys.argv[2]
        if kind == "rtu":
            client = ModbusSerialClient(where, framer=ModbusRtuFramer, baudrate=19200,
                                        parity="N", stopbits=1, timeout=2, retries=0)
        else:
            host, _, port = where.rpartition(":")
            client = ModbusTcpClient(host, port=int(port), framer=ModbusRtuFramer, timeout=3,
                                     retries=0)
        host, port = kind, where
    else:
        host, port = sys.argv[1], int(sys.argv[2])
        client = ModbusTcpClient(host, port=port, timeout=3, retries=0)
    # Connected at its first request: a run of raw steps holds no connection of its own.
    for step in sys.argv[3:]:
        kind, _, rest = step.partition(":")
        words = rest.split(":")
        try:
            if kind == "sleep":
                time.sleep(float(rest))
                print("slept", flush=True)
                continue
            if kind == "raw":
                if host in ("rtu", "rtu-tcp"):
                    # Its own open of the line: the client's would take the answer.
                    client.close()
                    print(rtu_raw(host, port, rest), flush=True)
                else:
                    print(raw(host, port, rest), flush=True)
                continue
            if kind == "pipe":
                print(pipe(host, port, words[0], int(words[1])), flush=True)
                continue
            if kind == "hold":
                print(raw(host, port, words[0], float(words[1]), words[2]), flush=True)
                continue
            if kind == "read":
                table, unit, address, count = words[0], int(words[1]), int(words[2]), int(words[3])
                if table in ("coils", "inputs"):
                    call = client.read_coils if table == "coils" else client.read_discrete_inputs
                    line = answer(call(address, count, slave=unit), lambda r: r.bits[:count])
                else:
                    call = (client.read_holding_registers if table == "holding"
                            else client.read_input_registers)
                    line = answer(call(address, count, slave=unit), lambda r: r.registers)
            elif kind == "write_coil":
                line = answer(client.write_coil(int(words[1]), words[2] == "1",
                                                slave=int(words[0])))
            elif kind == "write_coils":
                values = [v == "1" for v in words[2].split(",")]
                line = answer(client.write_coils(int(words[1]), values, slave=int(words[0])))
            elif kind == "write_register":
                line = answer(client.write_register(int(words[1]), int(words[2]),
                                                    slave=int(words[0])))
            elif kind == "write_registers":
                values = [int(v) for v in words[2].split(",")]
                line = answer(client.write_registers(int(words[1]), values,
                                                     slave=int(words[0])))
            else:
                line = "bad step " + step
        except ConnectionException:
            line = "closed"
        print(line, flush=True)
    client.close()


main()
