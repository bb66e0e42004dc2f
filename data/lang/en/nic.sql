-- Message texts of the network adapter (3100-3130) and network port
-- (3200-3251) nodes (English). Action texts 3240-3247 advise a busy single
-- port by what it lacks: +1 full duplex, +2 full speed, +4 gigabit capable.
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (3100, 'Network adapter performance is not analysed yet: its metrics do not hold a full history of samples.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (3113, 'No port of this network adapter is connected to a network.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (3114, 'The connected ports of this network adapter are operating within normal utilization.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (3120, 'At least one port of this network adapter is running at a high utilization.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (3130, 'At least one port of this network adapter is a bottleneck: its utilization is very high.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (3200, 'Port performance is not analysed yet: its metrics do not hold a full history of samples.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (3202, 'The configuration of this port cannot be determined, so its performance is not analysed.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (3210, 'The port is operating within normal utilization (50% or less of its speed).');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (3211, 'The port is operating within normal utilization (50% or less of its speed) as a member of a load balancing team.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (3212, 'The port is a standby port of a Network Fault Tolerant team and carries no traffic.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (3213, 'The port is not connected to a network.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (3220, 'The port''s utilization is high (above 50%, up to 60% of its speed) in full duplex.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (3221, 'The port''s utilization is high (above 50%, up to 60% of its speed); the port does not run in full duplex.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (3222, 'The port''s utilization is high (above 50%, up to 60% of its speed) in full duplex, as a member of a load balancing team.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (3223, 'The port''s utilization is high (above 50%, up to 60% of its speed) as a member of a load balancing team; the port does not run in full duplex.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (3230, 'The port is a bottleneck: its utilization is above 60% of its speed in full duplex.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (3231, 'The port is a bottleneck: its utilization is above 60% of its speed, and it does not run in full duplex.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (3232, 'The port is a bottleneck: its utilization is above 60% of its speed in full duplex, as a member of a load balancing team.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (3233, 'The port is a bottleneck: its utilization is above 60% of its speed as a member of a load balancing team, and it does not run in full duplex.');
INSERT INTO Action_Message (Message_Id, Message) VALUES (3240, 'Set the port and its switch port to full duplex at 100 Mbps, or share the load with further ports in a load balancing team.');
INSERT INTO Action_Message (Message_Id, Message) VALUES (3241, 'Connect the port to a 100 Mbps switch port so that it runs at its full speed, or share the load with further ports in a load balancing team.');
INSERT INTO Action_Message (Message_Id, Message) VALUES (3242, 'Set the port and its switch port to full duplex, or share the load with further ports in a load balancing team.');
INSERT INTO Action_Message (Message_Id, Message) VALUES (3243, 'The port runs at its maximum: replace the adapter with a gigabit adapter, or share the load with further ports in a load balancing team.');
INSERT INTO Action_Message (Message_Id, Message) VALUES (3244, 'Set the port and its switch port to full duplex and connect it to a gigabit switch port so that it runs at 1 Gigabit.');
INSERT INTO Action_Message (Message_Id, Message) VALUES (3245, 'Connect the port to a gigabit switch port so that it runs at 1 Gigabit.');
INSERT INTO Action_Message (Message_Id, Message) VALUES (3246, 'Set the port and its gigabit switch port to full duplex.');
INSERT INTO Action_Message (Message_Id, Message) VALUES (3247, 'The port runs at its maximum: share the load with further ports in a load balancing team, or move network traffic to another adapter.');
INSERT INTO Action_Message (Message_Id, Message) VALUES (3250, 'Not every port of this team is connected: connect the team''s other ports to the network so that they share the load.');
INSERT INTO Action_Message (Message_Id, Message) VALUES (3251, 'Every port of this team is connected: add ports to the team, or move network traffic to another team or adapter.');
